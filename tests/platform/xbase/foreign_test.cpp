// Tables written by other DBF libraries (Perl XBase; python3-dbf as dBase III and as
// Visual FoxPro) open with the same rows and get their index; a row another library
// appends is in every order after reopening.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/core/text.h"
#include "platform/xbase/table.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace vel::xbase::test {
namespace {

// Each test has another program's library, or a direct edit of the bytes, produce a file, then
// opens it with Table and checks it from two sides. Rows() walks the table as a reader would, in
// natural order for 0 or by the tag at that position in the list. IndexDump shows the entries
// stored in a tag, as key and record number. Comparing both tells a wrong index from a wrong walk
// through a right one.
const std::vector<TagDef> kRecTags = {{"DATETIME", "DTOS(DATEREC)+TIMEREC", ".not. deleted()", true},
                                      {"FROM", "UPPER(FROM)", ".not. deleted()", true},
                                      {"ARCHIVED", "ARCHIVED", ".not. deleted()", false}};
const std::vector<TagDef> kPbTags = {{"NAME", "NAME", ".not. deleted()", false}};

class ForeignTest : public ScratchDir {
 protected:
  // The script is put between single quotes for the shell, so it must not contain one itself. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void Perl(const std::string& script) {
    ASSERT_EQ(system(("perl -MXBase -e '" + script + "'").c_str()), 0) << script;
  }
  void Python(const std::string& script) {
    ASSERT_EQ(system(("/usr/bin/python3 -W ignore -c '" + script + "'").c_str()), 0) << script;
  }
  // Gives one line per row, the record number and then the fields, as in "3|Mia|3". Fields marked
  // system are skipped, so columns that a format adds for itself do not show. An empty date or
  // text leaves nothing between its bars.
  static std::vector<std::string> Rows(Table& t, int order) {
    t.SetOrder(order);
    std::vector<std::string> r;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string line = std::to_string(t.RecNo());
      for (std::size_t f = 0; f < t.fields().size(); ++f)
        if (!t.fields()[f].system) line += "|" + (t.fields()[f].type == 'D' ? t.GetDate(static_cast<int>(f)) : t.GetString(static_cast<int>(f)));
      r.push_back(line);
    }
    return r;
  }
};

TEST_F(ForeignTest, PerlTableWithADeletedRecordGetsItsIndexAndKeepsAppendedRows) {
  // Perl XBase adds ".dbf" to the name it creates.
  const fs::path p = dir_ / "QZPB.dbf";
  // Perl XBase counts records from 0 and Table from 1, so delete_record(1) removes Adam, record 2.
  // He must be missing from both orders below.
  Perl("my $t = XBase->create(name => \"" + (dir_ / "QZPB").string() +
       "\", field_names => [\"NAME\",\"PHONE\"], field_types => [\"C\",\"C\"], field_lengths => [35,25],"
       " field_decimals => [0,0]) or die XBase->errstr; $t->set_record(0, \"Zora\", \"1\"); $t->set_record(1, \"Adam\", \"2\");"
       " $t->set_record(2, \"Mia\", \"3\"); $t->delete_record(1); $t->close;");
  {
    Table t(p, &kPbTags);
    EXPECT_TRUE(fs::exists(dir_ / "QZPB.cdx"));
    EXPECT_EQ(Rows(t, 1), (std::vector<std::string>{"3|Mia|3", "1|Zora|1"}));
    EXPECT_EQ(Rows(t, 0), (std::vector<std::string>{"1|Zora|1", "3|Mia|3"}));
  }
  EXPECT_EQ(IndexDump(dir_ / "QZPB.cdx", "NAME"), (std::vector<std::string>{"Mia 3", "Zora 1"}));
  // The block above has closed the table before Perl writes to it. The last record is 2 in Perl's
  // count, so Bert goes in at 3, which Table calls record 4.
  Perl("my $t = new XBase \"" + p.string() + "\" or die; $t->set_record($t->last_record + 1, \"Bert\", \"4\"); $t->close;");
  Table t(p, &kPbTags);
  EXPECT_EQ(Rows(t, 1), (std::vector<std::string>{"4|Bert|4", "3|Mia|3", "1|Zora|1"}));
  EXPECT_EQ(IndexDump(dir_ / "QZPB.cdx", "NAME"), (std::vector<std::string>{"Bert 4", "Mia 3", "Zora 1"}));
}

TEST_F(ForeignTest, PythonDbaseAndVisualFoxProTablesOpenWithTheSameRows) {
  // Both formats get the same rows and must give the same results; only the version byte in the
  // header differs.
  for (const std::string kind : {"db3", "vfp"}) {
    SCOPED_TRACE(kind);
    const fs::path p = dir_ / ("QZREC_" + kind + ".DBF");
    Python("import dbf, datetime\n"
           "t = dbf.Table(\"" + p.string() + "\", \"DATEREC D; TIMEREC C(5); FROM C(20); PAGES N(2,0); FAXFILE C(12); "
           "NOTES C(60); ARCHIVED L\", dbf_type=\"" + kind + "\", codepage=\"cp1252\")\n"
           "t.open(dbf.READ_WRITE)\n"
           "t.append((datetime.date(2024,5,1), \"08:15\", \"Köln Büro\", 3, \"R0001.APF\", \"first\", False))\n"
           "t.append((datetime.date(2024,5,3), \"17:40\", \"alpha\", 12, \"R0002.APF\", \"\", True))\n"
           "t.append((None, \"\", \"zulu\", 1, \"R0003.APF\", \"no date\", False))\n"
           "t.append((datetime.date(2024,5,1), \"09:00\", \"gone\", 1, \"R0004.APF\", \"\", False))\n"
           "dbf.delete(t[3])\n"
           "t.close()\n");
    Table t(p, &kRecTags);
    EXPECT_EQ(t.header().version, kind == "vfp" ? kDbfVisualFox : kDbfFoxBase);
    // The key is date plus time, descending: "2024050317:40" comes before "2024050108:15", and the
    // row without a date has a blank key and comes last. Record 4 is deleted and stays out.
    EXPECT_EQ(Rows(t, 1), (std::vector<std::string>{"2|20240503|17:40|alpha|12|R0002.APF||T",
                                                    "1|20240501|08:15|Köln Büro|3|R0001.APF|first|F",
                                                    "3|||zulu|1|R0003.APF|no date|F"}));
    // FROM runs from Z to A.
    EXPECT_EQ(Rows(t, 2).front().substr(0, 2), "3|");
    t.SetOrder(1);
    // First in this order is record 2, so that is the row whose NOTES field, number 5, is changed.
    // Python counts from 0 and reads the same row back as t[1].
    t.First();
    t.Edit();
    t.SetString(5, "changed here");
    t.Post();
    const fs::path cdx = fs::path(p).replace_extension(".CDX");
    // Equal keys are listed by record number, so F 1 comes before F 3.
    EXPECT_EQ(IndexDump(cdx, "ARCHIVED"), (std::vector<std::string>{"F 1", "F 3", "T 2"}));
    // The dump runs from A to Z although the tag is descending and Rows() starts at zulu: entries
    // are listed in ascending key order, and the direction applies to the walk. Keys are in the
    // table's code page, hence the conversion from UTF-8.
    EXPECT_EQ(IndexDump(cdx, "FROM"),
              (std::vector<std::string>{"ALPHA 2", Utf8ToCp1252("KÖLN BÜRO") + " 1", "ZULU 3"}));
    // python3-dbf reads our change back.
    EXPECT_EQ(Shell("/usr/bin/python3 -W ignore -c 'import dbf\nt = dbf.Table(\"" + p.string() +
                    "\")\nt.open()\nprint(t[1].notes.strip())\nt.close()'"),
              "changed here\n");
  }
}

}  // namespace
}  // namespace vel::xbase::test

namespace vel::xbase::test {
namespace {

TEST_F(ForeignTest, AnIndexWithExpressionsWeDoNotEvaluateIsLeftAlone) {
  const fs::path p = dir_ / "T.DBF";
  Table::Create(p, {{"NAME", 'C', 10}, {"PAGES", 'N', 2}});
  {
    const std::vector<TagDef> tags = {{"NAME", "NAME", "", false}};
    Table t(p, &tags);
  }
  // Another program's tag: same file layout, a key we do not evaluate.
  const fs::path cdx = dir_ / "T.CDX";
  std::string bytes;
  {
    std::ifstream f(cdx, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  // The tag and its key expression are both NAME, so the search skips the first 1536 bytes. The
  // replacement is also four characters long, so nothing else in the file moves.
  const std::size_t at = bytes.find("NAME", 1536);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 4, "STR(");
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the table is opened.
  std::ofstream(cdx, std::ios::binary | std::ios::trunc) << bytes;
  Table t(p);  // opens in natural order
  EXPECT_TRUE(t.Tags().empty());
  // Read while the table is still open: the comparison shows that opening it neither rebuilt nor
  // rewrote the index.
  std::ifstream f(cdx, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), bytes);
}

}  // namespace
}  // namespace vel::xbase::test
