// The xBase expressions the tables use: field names, DTOS(date), UPPER(text), "+" between
// texts, ".not." and deleted(); the empty expression is true.  Anything else is an error when
// the expression is compiled, never at evaluation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xbase/dbf.h"

namespace vel::xbase {

class Expr {
 public:
  enum class Type { Empty, Char, Logical };

  Expr() = default;
  // Compiles `text` against the table's fields (names without regard to case); throws
  // XbaseError naming the expression and the fault.
  static Expr Compile(std::string_view text, const std::vector<DbfField>& fields);

  Type type() const noexcept { return type_; }
  bool empty() const noexcept { return type_ == Type::Empty; }
  // Width of a character result; a logical used as a key is one character, "T" or "F".
  int KeyWidth() const noexcept { return width_; }
  const std::string& text() const noexcept { return text_; }

  // The key bytes of `record` (the raw record, deletion flag first), KeyWidth() long.
  void Key(const char* record, std::string& out) const;
  // The truth of a logical or empty expression for `record`.
  bool Test(const char* record) const;

 private:
  struct Node {
    enum Op { Field, Dtos, Upper, Concat, Not, Deleted, Logical } op;
    int a = -1, b = -1;   // children
    int offset = 0, width = 0;
  };
  int ParseSum(std::string_view s, std::size_t& i, const std::vector<DbfField>& f);
  int ParseUnary(std::string_view s, std::size_t& i, const std::vector<DbfField>& f);
  [[noreturn]] void Fail(const std::string& why) const;
  void Emit(int n, const char* rec, std::string& out) const;
  bool Truth(int n, const char* rec) const;
  bool IsChar(int n) const {
    const Node& x = nodes_[n];
    return x.op != Node::Not && x.op != Node::Deleted && x.op != Node::Logical && !IsDate(n);
  }
  // A bare date field: only DTOS() takes it (keys are character keys).
  bool IsDate(int n) const { return nodes_[n].op == Node::Field && nodes_[n].b == 'D'; }

  std::vector<Node> nodes_;
  int root_ = -1;
  Type type_ = Type::Empty;
  int width_ = 0;
  std::string text_;
};

// Two expressions are the same when they differ only in letter case and blanks.
bool SameExpression(std::string_view a, std::string_view b);

}  // namespace vel::xbase
