// The engine's tables against an independent reader (dbf_dump and index_dump of Perl
// XBase), the cursor over tags and filters, expressions, and the repairs made at opening.
#include "platform/xbase/table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/core/text.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace vel::xbase::test {
namespace {

// Writes tables and their CDX files with the engine, then compares what the cursor walks with what
// the Perl tools print from the same files. Most expectations rest on kRows: Make stores those
// seven rows in order, so the row at index i is record i + 1, and record 2 is marked deleted. A
// table is held exclusively while open, so each Table object must go out of scope before another
// one opens the same file. Tests that harm a file do so between two openings and check what the
// second one repaired.
struct OutRow {
  std::string subject, date, time, recipient, codes;
  bool archived = false;
  bool deleted = false;
};

// Windows-1252 text, empty dates, equal dates ordered by time, archived and deleted rows.
const std::vector<OutRow> kRows = {
    {"zeta report", "20230610", "10:00", "Bob", "A1", false, false},
    {"Alpha", "20230610", "09:30", "alice", "b2", false, true},
    {"Müller € Angebot", "", "", "Émile", "", false, false},
    {"beta", "20230613", "10:03", "carol", "A1", true, false},
    {"gamma", "20240101", "10:04", "", "zz", false, false},
    {"delta", "20230610", "11:00", "Dave", "", false, false},
    {"never sent", "", "", "Zoë", "c", true, false},
};

// Each test gets its own scratch folder from ScratchDir, with one table and its CDX under fixed
// names. Walk and WalkBack turn a cursor's order into record numbers that can be compared with
// index_dump.
class TableTest : public ScratchDir {
 protected:
  fs::path Out() const { return dir_ / "QZOUT.DBF"; }
  fs::path Cdx() const { return dir_ / "QZOUT.CDX"; }
  // The numbers are field positions in OutFields: 9 is CODES and 10 is ARCHIVED. Fields 4 to 8
  // stay blank. A row is deleted after its Post, so it keeps its record number and later rows are
  // not shifted.
  void Fill(Table& t, const std::vector<OutRow>& rows) {
    for (const auto& r : rows) {
      t.Append();
      t.SetString(0, r.subject);
      t.SetDate(1, r.date);
      t.SetString(2, r.time);
      t.SetString(3, r.recipient);
      t.SetString(9, r.codes);
      t.SetLogical(10, r.archived);
      t.Post();
      if (r.deleted) t.Delete();
    }
  }
  // The table closes at the end of this method, which lets the caller open it again or give it to
  // another program.
  void Make() {
    Table::Create(Out(), OutFields());
    const auto tags = OutTags();
    Table t(Out(), &tags);
    Fill(t, kRows);
  }
  // The rows in the order a tag gives them, from the cursor (record numbers).
  static std::vector<std::uint32_t> Walk(Table& t) {
    std::vector<std::uint32_t> r;
    for (t.First(); !t.Eof(); t.Next()) r.push_back(t.RecNo());
    return r;
  }
  static std::vector<std::uint32_t> WalkBack(Table& t) {
    std::vector<std::uint32_t> r;
    t.Last();
    // No row is shown, so there is nothing to step back from.
    if (t.Eof()) return r;
    for (;;) {
      r.push_back(t.RecNo());
      // Bof turns true when Prior finds no earlier row, not on reaching the first one. The row is
      // therefore stored before the step, and the first row is not lost.
      t.Prior();
      if (t.Bof()) break;
    }
    return r;
  }
};

// Index keys are upper-cased byte by byte in the code page, so the expected keys must be too: ü
// (FC) becomes Ü (DC). The cast to unsigned char keeps bytes above 7F from turning negative.
std::string Upper1252(const std::string& utf8) {
  std::string b = Utf8ToCp1252(utf8);
  for (auto& c : b) c = static_cast<char>(UpperCp1252(static_cast<unsigned char>(c)));
  return b;
}
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(TableTest, DbfDumpReadsOurRowsWithoutTheDeletedOne) {
  Make();
  // dbf_dump prints the raw Windows-1252 bytes, ':' between fields, deleted rows left out.
  std::string want;
  for (const auto& r : kRows) {
    if (r.deleted) continue;
    // Five blank fields lie between RECIPIENT and CODES, which makes six colons. Record 1 gives
    // zeta report:20230610:10:00:Bob::::::A1:0.
    want += Utf8ToCp1252(r.subject) + ":" + r.date + ":" + r.time + ":" + Utf8ToCp1252(r.recipient) + "::::::" +
            r.codes + ":" + (r.archived ? "1" : "0") + "\n";
  }
  EXPECT_EQ(Shell("dbf_dump " + Quote(Out())), want);
  std::ifstream f(Out(), std::ios::binary);
  std::string head(32, '\0');
  f.read(head.data(), 32);
  // 03 is the dBASE III table type without a memo file.
  EXPECT_EQ(head[0], '\x03');
  EXPECT_EQ(head[29], '\x03');  // Windows-1252
  EXPECT_EQ(head[28], '\x01');  // the CDX exists
}

TEST_F(TableTest, IndexDumpGivesEveryTagInOurOrderWithoutDeletedRows) {
  Make();
  // Expected keys built from the rows as the oracle prints them (trailing blanks dropped).
  struct K { std::string key; std::uint32_t rec; };
  // An empty date counts as eight blanks, as DTOS gives it, so rows never sent sort before every
  // real date. Trimming then leaves records 3 and 7 an empty key.
  const std::map<std::string, std::function<std::string(const OutRow&)>> keyOf = {
      {"DATESENT", [](const OutRow& r) { return (r.date.empty() ? std::string(8, ' ') : r.date) + r.time; }},
      {"SUBJECT", [](const OutRow& r) { return Upper1252(r.subject); }},
      {"RECIPIENT", [](const OutRow& r) { return Upper1252(r.recipient); }},
      {"CODES", [](const OutRow& r) { return Upper1252(r.codes); }},
      {"ARCHIVED", [](const OutRow& r) { return std::string(r.archived ? "T" : "F"); }}};
  const auto tags = OutTags();
  Table t(Out(), &tags);
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag.name);
    std::vector<K> keys;
    for (std::uint32_t i = 0; i < kRows.size(); ++i)
      if (!kRows[i].deleted) keys.push_back({Trim(keyOf.at(tag.name)(kRows[i])), i + 1});
    // A stable sort keeps equal keys in record order, as with A1 of records 1 and 4 in CODES.
    // Strings compare as unsigned bytes, so ÉMILE comes after ZOË.
    std::stable_sort(keys.begin(), keys.end(), [](const K& a, const K& b) { return a.key < b.key; });
    std::vector<std::string> want;
    for (const auto& k : keys) want.push_back(k.key + " " + std::to_string(k.rec));
    EXPECT_EQ(IndexDump(Cdx(), tag.name), want);
    // Our cursor gives the same order, a descending tag reversed.
    t.SetOrder(t.TagOrder(tag.name));
    std::vector<std::uint32_t> order;
    for (const auto& k : keys) order.push_back(k.rec);
    // The dump lists a descending tag in ascending key order too. Reversing the whole list also
    // turns equal keys round, so the higher record number comes first.
    if (tag.descending) std::reverse(order.begin(), order.end());
    EXPECT_EQ(Walk(t), order);
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(WalkBack(t), order);
  }
  // The tool lists tags by name, not in the order they were created.
  EXPECT_EQ(Shell("index_dump -type=char " + Quote(Cdx())), "ARCHIVED\nCODES\nDATESENT\nRECIPIENT\nSUBJECT\n");
}

TEST_F(TableTest, OrderNumbersFollowCreationAndNewestSentComesFirst) {
  Make();
  const auto tags = OutTags();
  Table t(Out(), &tags);
  // A tag's order number is its place in the definitions plus one. Zero is left for record order
  // and for a name that is not found.
  for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(t.TagOrder(tags[i].name), static_cast<int>(i) + 1);
  EXPECT_EQ(t.TagOrder("datesent"), 1);
  EXPECT_EQ(t.TagOrder("NONE"), 0);
  // Records 3 and 7 share a blank key, and the descending walk gives 7 before 3.
  t.SetOrder(1);
  // Newest first; equal dates by time, both descending; never sent last.
  EXPECT_EQ(Walk(t), (std::vector<std::uint32_t>{5, 4, 6, 1, 7, 3}));
  // The filter takes out the archived records 4 and 7. Record 2 is hidden already because it is
  // deleted.
  t.SetFilter(".not. archived");
  EXPECT_EQ(Walk(t), (std::vector<std::uint32_t>{5, 6, 1, 3}));
  EXPECT_EQ(t.QueryRecCount(), 4u);
  // Order 0 uses no tag, yet the filter still applies and deleted rows stay hidden. RecCount
  // ignores both and counts all seven records.
  t.SetOrder(0);
  EXPECT_EQ(Walk(t), (std::vector<std::uint32_t>{1, 3, 5, 6}));
  EXPECT_EQ(t.RecNo(), t.RecCount() + 1);  // end: count + 1
  EXPECT_EQ(t.RecCount(), 7u);
}

TEST_F(TableTest, EditsAndDeletesKeepEveryTagExact) {
  Make();
  const auto tags = OutTags();
  {
    Table t(Out(), &tags);
    t.SetOrder(2);  // SUBJECT
    // The new key moves record 5 from between DELTA and MÜLLER to the front. The cursor must stay
    // on the record, so the next row is beta rather than the old neighbour.
    t.Go(5);        // gamma
    t.Edit();
    t.SetString(0, "aardvark");
    t.Post();
    EXPECT_EQ(t.RecNo(), 5u);
    t.Next();
    EXPECT_EQ(t.GetString(0), "beta");
    t.Delete();  // moves on to the next row shown
    EXPECT_EQ(t.GetString(0), "delta");
  }
  const auto lines = IndexDump(Cdx(), "SUBJECT");
  EXPECT_EQ(lines, (std::vector<std::string>{"AARDVARK 5", "DELTA 6", Utf8ToCp1252("MÜLLER € ANGEBOT") + " 3",
                                             "NEVER SENT 7", "ZETA REPORT 1"}));
  Table t(Out(), &tags);
  // Pack drops records 2 and 4 and closes the gaps: 3 becomes 2, 5 becomes 3, 6 becomes 4 and 7
  // becomes 5. The index must carry the new numbers.
  t.Pack();
  EXPECT_EQ(t.RecCount(), 5u);
  EXPECT_EQ(IndexDump(Cdx(), "SUBJECT"), (std::vector<std::string>{"AARDVARK 3", "DELTA 4",
                                                                  Utf8ToCp1252("MÜLLER € ANGEBOT") + " 2",
                                                                  "NEVER SENT 5", "ZETA REPORT 1"}));
  // The work files of a pack must be gone once it has finished.
  EXPECT_FALSE(fs::exists(dir_ / "QZOUT.DBF.new"));
  EXPECT_FALSE(fs::exists(dir_ / "QZOUT.DBF.jnl"));
}

TEST_F(TableTest, ExpressionsOutsideTheSubsetAreErrors) {
  const auto f = OutFields();
  struct Case { const char* text; bool ok; Expr::Type type; int width; };
  // Widths add up over a concatenation: DTOS gives 8 and TIMESENT 5, hence 13; TIMESENT and CODES
  // give 5 + 25 = 30. A date is refused as a key unless DTOS turns it into text. Type and width
  // are not looked at in the failing cases.
  const Case cases[] = {
      {"DTOS(DATESENT)+TIMESENT", true, Expr::Type::Char, 13},
      {"upper( subject )", true, Expr::Type::Char, 50},
      {".NOT. Deleted()", true, Expr::Type::Logical, 1},
      {".not. archived", true, Expr::Type::Logical, 1},
      {"ARCHIVED", true, Expr::Type::Logical, 1},
      {"", true, Expr::Type::Empty, 0},
      {"   ", true, Expr::Type::Empty, 0},
      {"DATESENT", false, {}, 0},
      {"DATESENT+TIMESENT", false, {}, 0},
      {"(TIMESENT)+UPPER(CODES)", true, Expr::Type::Char, 30},
      {"NOSUCH", false, {}, 0},
      {"SUBSTR(SUBJECT,1,3)", false, {}, 0},
      {"DTOS(SUBJECT)", false, {}, 0},
      {"UPPER(DATESENT)", false, {}, 0},
      {"SUBJECT+ARCHIVED", false, {}, 0},
      {".not. SUBJECT", false, {}, 0},
      {"SUBJECT = 'x'", false, {}, 0},
      {"UPPER(SUBJECT", false, {}, 0},
      {"deleted(1)", false, {}, 0},
      {"SUBJECT+", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.ok) {
      EXPECT_THROW(Expr::Compile(c.text, f), XbaseError);
      continue;
    }
    const Expr e = Expr::Compile(c.text, f);
    EXPECT_EQ(e.type(), c.type);
    EXPECT_EQ(e.KeyWidth(), c.width);
  }
  Table::Create(Out(), OutFields());
  Table t(Out());
  EXPECT_THROW(t.SetFilter("SUBJECT"), XbaseError);         // not logical
  // The first tag has a bad key, the second a filter that is not logical. Both must fail before a
  // CDX file appears on disk.
  EXPECT_THROW(t.IndexTag({"BAD", "SUBSTR(SUBJECT,1,2)", "", false}), XbaseError);
  EXPECT_THROW(t.IndexTag({"BAD", "SUBJECT", "SUBJECT", false}), XbaseError);
  EXPECT_FALSE(fs::exists(Cdx()));
}

TEST_F(TableTest, NumbersTooWideForTheirFieldAreErrors) {
  const fs::path p = dir_ / "QZREC.DBF";
  Table::Create(p, {{"PAGES", 'N', 2}, {"FROM", 'C', 20}});
  Table t(p);
  t.Append();
  // Two characters hold 99 but not 100, and the minus sign makes -10 three characters wide. A
  // refused number must not stop the next SetNumber from working.
  t.SetNumber(0, 99);
  EXPECT_EQ(t.GetString(0), "99");
  EXPECT_THROW(t.SetNumber(0, 100), XbaseError);
  EXPECT_THROW(t.SetNumber(0, -10), XbaseError);
  t.SetNumber(0, 7);
  t.SetString(1, std::string(30, 'x'));  // text is cut to its field
  t.Post();
  // The raw field is padded on the left to its width; GetString drops the padding.
  EXPECT_EQ(t.GetRaw(0), " 7");
  EXPECT_EQ(t.GetString(1), std::string(20, 'x'));
  EXPECT_EQ(Shell("dbf_dump " + Quote(p)), "7:" + std::string(20, 'x') + "\n");
}

TEST_F(TableTest, LayoutsThatCannotBeWrittenAreRefused) {
  struct Case { std::vector<DbfField> f; };
  // Refused are an empty layout, an empty name, a name of eleven characters, character widths 0
  // and 255, a date or logical of the wrong width, a memo field, names equal but for case, and a
  // name starting with a digit.
  const std::vector<std::vector<DbfField>> bad = {
      {},
      {{"", 'C', 5}},
      {{"TOOLONGNAME", 'C', 5}},
      {{"A", 'C', 0}},
      {{"A", 'C', 255}},
      {{"A", 'D', 6}},
      {{"A", 'L', 2}},
      {{"A", 'M', 10}},
      {{"A", 'C', 5}, {"a", 'C', 5}},
      {{"1A", 'C', 5}},
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(Table::Create(dir_ / ("T" + std::to_string(i) + ".DBF"), bad[i]), XbaseError);
  }
  Table::Create(Out(), OutFields());
  const auto before = fs::file_size(Out());
  EXPECT_THROW(Table::Create(Out(), {{"X", 'C', 1}}), XbaseError);  // never replaced
  EXPECT_EQ(fs::file_size(Out()), before);
  // The single entry in the folder is the good table, so the refused layouts left no file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TableTest, TheTableIsHeldExclusively) {
  Table::Create(Out(), OutFields());
  Table a(Out());
  EXPECT_THROW(Table b(Out()), XbaseError);
  // The first attempt comes from the same process, this one from another, as a lock may treat the
  // two differently. The child leaves through _exit so that it does not run the test's teardown,
  // which would delete the folder under the parent.
  if (fork() == 0) {
    try {
      Table c(Out());
      _exit(1);
    } catch (const XbaseError&) {
      _exit(0);
    }
  }
  int status = 0;
  wait(&status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The CDX is rebuilt at opening whenever it cannot be trusted.
TEST_F(TableTest, AnIndexThatDoesNotMatchTheTableIsRebuiltAtOpening) {
  const auto tags = OutTags();
  // Each entry gets the table's path and the index's path and harms the closed files. The first
  // four touch the CDX; the last three change the table and leave the CDX as it was.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>>> damage = {
      {"missing", [](const fs::path&, const fs::path& cdx) { fs::remove(cdx); }},
      {"garbage", [](const fs::path&, const fs::path& cdx) { std::ofstream(cdx, std::ios::binary | std::ios::trunc) << std::string(3000, '\xFF'); }},
      {"short", [](const fs::path&, const fs::path& cdx) { fs::resize_file(cdx, 1024); }},
      {"other tags",
       [&](const fs::path& dbf, const fs::path&) {
         // Opening with one tag definition builds a CDX that is valid in itself but lacks four of
         // the five tags.
         fs::remove(dir_ / "QZOUT.CDX");
         std::vector<TagDef> one = {{"SUBJECT", "SUBJECT", "", false}};
         Table t(dbf, &one);
       }},
      {"row added by another program",
       [](const fs::path& dbf, const fs::path&) {
         // Perl XBase counts records from 0, so last_record + 1 is a new eighth record. In the two
         // cases below, record 0 is our record 1.
         ASSERT_EQ(system(("perl -MXBase -e '$t = new XBase \"" + dbf.string() +
                           "\" or die; $t->set_record($t->last_record + 1, \"added\", \"20250101\", \"12:00\") or die; $t->close'")
                              .c_str()),
                   0);
       }},
      {"row changed by another program",
       [](const fs::path& dbf, const fs::path&) {
         ASSERT_EQ(system(("perl -MXBase -e '$t = new XBase \"" + dbf.string() +
                           "\" or die; $t->update_record_hash(0, SUBJECT => \"aaa changed\") or die; $t->close'").c_str()),
                   0);
       }},
      {"row deleted by another program",
       [](const fs::path& dbf, const fs::path&) {
         ASSERT_EQ(system(("perl -MXBase -e '$t = new XBase \"" + dbf.string() +
                           "\" or die; $t->delete_record(0) or die; $t->close'").c_str()),
                   0);
       }},
  };
  for (const auto& [name, hurt] : damage) {
    SCOPED_TRACE(name);
    // Each case starts from an empty folder, so no damage carries over to the next.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Make();
    hurt(Out(), Cdx());
    Table t(Out(), &tags);
    EXPECT_EQ(t.Tags().size(), 5u);
    t.SetOrder(1);
    const auto rows = Walk(t);
    const std::string n = name;
    // Seven rows less the deleted one make 6; the added row makes 7 and the further deletion 5.
    const std::size_t want = n.find("added") != std::string::npos ? 7 : n.find("deleted") != std::string::npos ? 5 : 6;
    EXPECT_EQ(rows.size(), want);
    if (n.find("added") != std::string::npos) {
      EXPECT_EQ(rows.front(), 8u);  // newest first: the added row
      for (const auto& tag : tags) {  // and it is in every order
        t.SetOrder(t.TagOrder(tag.name));
        const auto in = Walk(t);
        EXPECT_NE(std::find(in.begin(), in.end(), 8u), in.end()) << tag.name;
        const auto dump = IndexDump(Cdx(), tag.name);
        // Exactly one entry per tag: a row indexed twice would fail here as surely as one left
        // out.
        EXPECT_EQ(std::count_if(dump.begin(), dump.end(), [](const std::string& l) { return l.ends_with(" 8"); }), 1) << tag.name;
      }
    }
    EXPECT_EQ(IndexDump(Cdx(), "DATESENT").size(), rows.size());
    if (n.find("changed") != std::string::npos) {
      EXPECT_EQ(IndexDump(Cdx(), "SUBJECT").front(), "AAA CHANGED 1");
    }
  }
}

TEST_F(TableTest, AHeaderCountBeyondTheRecordsIsCut) {
  Make();
  {
    const int fd = open(Out().c_str(), O_RDWR);
    // Bytes 4 to 7 of the header hold the record count, lowest byte first, so this claims 50
    // records where the file has 7.
    const unsigned char n[4] = {50, 0, 0, 0};
    ASSERT_EQ(pwrite(fd, n, 4, 4), 4);
    close(fd);
  }
  // One byte is the end mark and 100 come off record 7, whose full length is 324. Six whole
  // records remain, one of them deleted, so five are shown.
  fs::resize_file(Out(), fs::file_size(Out()) - 1 - 100);  // half a record, no end mark
  const auto tags = OutTags();
  Table t(Out(), &tags);
  EXPECT_EQ(t.RecCount(), 6u);
  EXPECT_EQ(t.QueryRecCount(), 5u);
  EXPECT_EQ(Shell("dbf_dump " + Quote(Out()) + " | wc -l"), "5\n");
}

TEST_F(TableTest, EmptyTableAndEndOfRows) {
  Table::Create(Out(), OutFields());
  const auto tags = OutTags();
  Table t(Out(), &tags);
  // Order 0 is record order and 1 to 5 are the tags. With no rows the end position is 0 + 1 = 1,
  // and moving either way or reading a field must not fail.
  for (int order = 0; order <= 5; ++order) {
    t.SetOrder(order);
    t.First();
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 1u);
    t.Next();
    t.Prior();
    EXPECT_EQ(t.GetString(0), "");
  }
  EXPECT_TRUE(IndexDump(Cdx(), "DATESENT").empty());
  // There is no current row to edit, and order 6 lies beyond the five tags.
  EXPECT_THROW(t.Edit(), XbaseError);
  EXPECT_THROW(t.SetOrder(6), XbaseError);
}

TEST_F(TableTest, ManyRowsMakeADeepTreeThatBothReadersWalk) {
  Table::Create(Out(), OutFields());
  const auto tags = OutTags();
  std::vector<OutRow> rows;
  for (int i = 0; i < 1200; ++i) {
    char d[16], tm[8];
    std::snprintf(d, sizeof d, "2%03d%02d%02d", i % 1000, 1 + i % 12, 1 + i % 28);
    std::snprintf(tm, sizeof tm, "%02d:%02d", i % 24, i % 60);
    // 7919 and 1200 share no factor, so every subject is different and they arrive out of order.
    // Recipients repeat after 97 rows, which tests long runs of equal keys.
    rows.push_back({"subject " + std::to_string(i * 7919 % 1200), d, tm, "r" + std::to_string(i % 97), "", i % 5 == 0, false});
  }
  {
    Table t(Out(), &tags);
    std::vector<TagDef> none;
    // The indexes are closed while the rows go in, and IndexTags then builds all tags from the
    // full table.
    t.CloseIndexes();
    Fill(t, rows);
    t.IndexTags(tags);
  }
  Table t(Out(), &tags);
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag.name);
    t.SetOrder(t.TagOrder(tag.name));
    auto walked = Walk(t);
    const auto dump = IndexDump(Cdx(), tag.name);
    if (tag.name == "SUBJECT") {  // deep enough for inner pages above the leaves
      std::size_t idx = 0;
      const int fd = open(Cdx().c_str(), O_RDONLY);
      {
        CdxReader r(fd);
        const auto& info = r.tags()[1];
        const auto before = r.pagesRead();
        // The keys are upper case, so fifty z sort after them all and the search runs down to the
        // far end. At least three pages read means a level between root and leaf.
        r.Seek(info, std::string(50, 'z'), 0, idx);
        EXPECT_GE(r.pagesRead() - before, 3u);
      }
      close(fd);
    }
    ASSERT_EQ(dump.size(), 1200u);
    std::vector<std::uint32_t> fromDump;
    // Keys contain blanks themselves, as in SUBJECT 12 345, so the record number is what follows
    // the last one.
    for (std::size_t i = 0; i < dump.size(); ++i) fromDump.push_back(std::stoul(dump[i].substr(dump[i].rfind(' ') + 1)));
    if (tag.descending) std::reverse(fromDump.begin(), fromDump.end());
    EXPECT_EQ(walked, fromDump);
  }
}

}  // namespace
}  // namespace vel::xbase::test

namespace vel::xbase::test {
namespace {

TEST_F(TableTest, NoTableCallRunsDuringAPackOrATagBuildAndProgressStaysInRange) {
  Make();
  const auto tags = OutTags();
  Table t(Out(), &tags);
  std::vector<int> seen;
  int refused = 0;
  // The callback runs in the middle of the work, when rows and keys are half moved. Each call to
  // First from inside it must throw, hence one refusal per report.
  t.SetProgress([&](int p) {
    seen.push_back(p);
    try {
      t.First();
    } catch (const XbaseError&) {
      ++refused;
    }
  });
  t.Pack();
  t.IndexTag({"NOTES", "UPPER(NOTES)", "", false});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(refused, static_cast<int>(seen.size()));
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int p) { return p >= 0 && p <= 100; }));
  EXPECT_EQ(seen.back(), 100);
  // Five tags exist already, so NOTES becomes number 6. The pack took out the one deleted row,
  // leaving 6 records.
  EXPECT_EQ(t.Order(), 6);  // the new tag is the order
  EXPECT_EQ(t.RecCount(), 6u);
}

}  // namespace
}  // namespace vel::xbase::test

namespace vel::xbase::test {
namespace {

// An index written by our own change is trusted at the next opening (not rebuilt), both
// after a change that moved keys and after one that moved none (stamp only).
TEST_F(TableTest, OurOwnChangesLeaveAnIndexThatOpeningTrusts) {
  Make();
  const auto tags = OutTags();
  // The inode number tells whether the CDX is still the same file: an index written anew and put
  // in its place would show a different one.
  auto inode = [&] { return fs::status(Cdx()).type() == fs::file_type::regular ? Shell("stat -c %i " + Quote(Cdx())) : ""; };
  std::string before;
  {
    Table t(Out(), &tags);
    t.Go(1);
    t.Edit();
    // Field 8 is NOTES, which no tag uses in its key or filter.
    t.SetString(8, "only the notes");  // no key moves: the index file stays, restamped
    before = inode();
    t.Post();
    EXPECT_EQ(inode(), before);
  }
  {
    Table t(Out(), &tags);
    EXPECT_EQ(inode(), before);  // trusted, not rebuilt
    t.Go(1);
    EXPECT_EQ(t.GetString(8), "only the notes");
    t.Edit();
    t.SetString(0, "moved subject");
    t.Post();
    // Read after the Post, since a moved key may replace the file. What must not change it is the
    // opening that follows.
    before = inode();
  }
  Table t(Out(), &tags);
  EXPECT_EQ(inode(), before);
  const auto dump = IndexDump(Cdx(), "SUBJECT");
  EXPECT_NE(std::find(dump.begin(), dump.end(), "MOVED SUBJECT 1"), dump.end());
}

}  // namespace
}  // namespace vel::xbase::test
