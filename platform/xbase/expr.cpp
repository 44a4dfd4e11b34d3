/*
 * Turns an expression text into a small tree and evaluates it against raw records. Compile drives
 * a recursive descent through ParseSum and ParseUnary, which append nodes to one vector and refer
 * to children by index, so a child stands before its parent. Type errors are raised during this
 * parse. Afterwards Key walks the tree through Emit to build key bytes, and Test walks it through
 * Truth; both read the record at offsets fixed at compile time.
 */
#include "platform/xbase/expr.h"

#include <cctype>

namespace vel::xbase {

namespace {

void SkipBlanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Gives an empty string, with `i` unmoved, when the next character cannot be part of a name;
// ParseUnary reports that as an error.
std::string Word(std::string_view s, std::size_t& i) {
  std::string w;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
    w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++]))));
  return w;
}

// Matches without regard to case. On a mismatch `i` has still moved past the blanks, but no other
// text is consumed, so callers can try one alternative after another.
bool Take(std::string_view s, std::size_t& i, std::string_view what) {
  SkipBlanks(s, i);
  if (s.size() - i < what.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != std::toupper(static_cast<unsigned char>(what[k]))) return false;
  i += what.size();
  return true;
}

}  // namespace

bool SameExpression(std::string_view a, std::string_view b) {
  auto norm = [](std::string_view s) {
    std::string r;
    // Blanks go wherever they stand: "dtos( d ) + name" and "DTOS(D)+NAME" both become
    // "DTOS(D)+NAME".
    for (char c : s)
      if (c != ' ' && c != '\t') r.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return r;
  };
  return norm(a) == norm(b);
}

void Expr::Fail(const std::string& why) const {
  throw XbaseError("expression \"" + text_ + "\": " + why);
}

Expr Expr::Compile(std::string_view text, const std::vector<DbfField>& fields) {
  Expr e;
  e.text_ = std::string(text);
  std::size_t i = 0;
  SkipBlanks(text, i);
  // A blank text leaves root_ at -1 and the type Empty, which Test takes as true and Key as an
  // empty key.
  if (i == text.size()) return e;
  e.root_ = e.ParseSum(text, i, fields);
  SkipBlanks(text, i);
  // ParseSum stops at the first thing it cannot join, so leftover text has to be refused here.
  if (i != text.size()) e.Fail("unexpected \"" + std::string(text.substr(i)) + "\"");
  if (e.IsDate(e.root_)) e.Fail("a date field is used through DTOS()");
  if (e.IsChar(e.root_)) {
    e.type_ = Type::Char;
    e.width_ = e.nodes_[e.root_].width;
  } else {
    e.type_ = Type::Logical;
    e.width_ = 1;
  }
  return e;
}

// Joins from left to right. For A+B+C with widths 10, 5 and 8 the nodes are A, B, a join of 15, C
// and a join of 23, and the index of the last is returned.
int Expr::ParseSum(std::string_view s, std::size_t& i, const std::vector<DbfField>& f) {
  int left = ParseUnary(s, i, f);
  while (Take(s, i, "+")) {
    const int right = ParseUnary(s, i, f);
    if (!IsChar(left) || !IsChar(right)) Fail("\"+\" joins texts only");
    Node n{Node::Concat, left, right, 0, nodes_[left].width + nodes_[right].width};
    if (n.width > 240) Fail("the key is longer than 240 characters");
    nodes_.push_back(n);
    left = static_cast<int>(nodes_.size()) - 1;
  }
  return left;
}

int Expr::ParseUnary(std::string_view s, std::size_t& i, const std::vector<DbfField>& f) {
  SkipBlanks(s, i);
  // Tried before a word is read, because Word does not accept a dot. The recursion lets .not. be
  // repeated and binds it tighter than "+".
  if (Take(s, i, ".not.")) {
    const int a = ParseUnary(s, i, f);
    if (IsChar(a)) Fail(".not. needs a logical value");
    nodes_.push_back({Node::Not, a, -1, 0, 1});
    return static_cast<int>(nodes_.size()) - 1;
  }
  if (Take(s, i, "(")) {
    const int a = ParseSum(s, i, f);
    if (!Take(s, i, ")")) Fail("\")\" expected");
    return a;
  }
  SkipBlanks(s, i);
  const std::string w = Word(s, i);
  if (w.empty()) Fail(i < s.size() ? "unexpected \"" + std::string(s.substr(i)) + "\"" : "a value is missing");
  // The parenthesis tells a function from a field, so a field may share a function's name.
  if (Take(s, i, "(")) {
    if (w == "DELETED") {
      if (!Take(s, i, ")")) Fail("deleted() takes no argument");
      nodes_.push_back({Node::Deleted, -1, -1, 0, 1});
      return static_cast<int>(nodes_.size()) - 1;
    }
    if (w != "DTOS" && w != "UPPER") Fail("function " + w + "() is not supported");
    const int a = ParseSum(s, i, f);
    if (!Take(s, i, ")")) Fail("\")\" expected");
    // The reference is into nodes_, which push_back may move; its members are read while the new
    // node is built, before that happens.
    const Node& arg = nodes_[a];
    if (w == "DTOS") {
      if (!IsDate(a)) Fail("DTOS() takes a date field");
      // The date's offset is copied into the node, so Emit appends the eight stored bytes directly
      // without visiting the child.
      nodes_.push_back({Node::Dtos, a, -1, arg.offset, 8});
    } else {
      if (!IsChar(a)) Fail("UPPER() takes text");
      nodes_.push_back({Node::Upper, a, -1, 0, arg.width});
    }
    return static_cast<int>(nodes_.size()) - 1;
  }
  for (const auto& fd : f) {
    // `w` is already upper case and is compared exactly with the stored name; system fields cannot
    // be named in an expression.
    if (fd.system || fd.name != w) continue;
    if (fd.type == 'L') {
      nodes_.push_back({Node::Logical, -1, -1, fd.offset, 1});
    } else if (fd.type == 'C' || fd.type == 'D') {
      // A bare date field stays usable inside DTOS() only; the type letter rides in b.
      nodes_.push_back({Node::Field, -1, fd.type, fd.offset, fd.width});
    } else {
      Fail("field " + w + " of type " + std::string(1, fd.type) + " cannot be used");
    }
    return static_cast<int>(nodes_.size()) - 1;
  }
  Fail("no field " + w);
}

void Expr::Emit(int n, const char* rec, std::string& out) const {
  const Node& x = nodes_[n];
  switch (x.op) {
    case Node::Field:
    case Node::Dtos:
      out.append(rec + x.offset, x.width);
      return;
    case Node::Upper: {
      // Remembers where the argument's text begins, so that what earlier parts of a join appended
      // is not converted as well.
      const std::size_t from = out.size();
      Emit(x.a, rec, out);
      for (std::size_t k = from; k < out.size(); ++k)
        out[k] = static_cast<char>(UpperCp1252(static_cast<unsigned char>(out[k])));
      return;
    }
    case Node::Concat:
      Emit(x.a, rec, out);
      Emit(x.b, rec, out);
      return;
    // Logical nodes land here and add one character, matching the width of 1 that Compile gives
    // them.
    default:
      out.push_back(Truth(n, rec) ? 'T' : 'F');
      return;
  }
}

bool Expr::Truth(int n, const char* rec) const {
  const Node& x = nodes_[n];
  switch (x.op) {
    case Node::Not: return !Truth(x.a, rec);
    case Node::Deleted: return rec[0] == '*';
    case Node::Logical: {
      const char c = rec[x.offset];
      return c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    default: return false;
  }
}

void Expr::Key(const char* record, std::string& out) const {
  out.clear();
  if (root_ < 0) return;
  Emit(root_, record, out);
}

bool Expr::Test(const char* record) const {
  if (root_ < 0) return true;
  return Truth(root_, record);
}

}  // namespace vel::xbase
