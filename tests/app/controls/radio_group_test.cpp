// TRadioGroup: items are its radio buttons in creation order, the index reads and sets the
// checked one, and no index (-1, or one outside the items) leaves none checked.
#include "app/controls/radio_group.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QRadioButton>

#include "platform/widgets/testing/qt_app.h"

namespace vel {
namespace {

TEST(RadioGroupTest, IndexReadsAndSetsTheCheckedItem) {
  testing::EnsureQApplication();
  TRadioGroup g;
  auto* grid = new QGridLayout(&g);
  const char* names[] = {"Com1", "Com2", "Com3", "Com4", "Com5"};
  for (int i = 0; i < 5; ++i) grid->addWidget(new QRadioButton(names[i], &g), i % 3, i / 3);
  EXPECT_EQ(g.Items(), QStringList({"Com1", "Com2", "Com3", "Com4", "Com5"}));
  EXPECT_EQ(g.Columns(), 2);
  EXPECT_EQ(g.ItemIndex(), -1);
  const struct {
    int set;
    int read;
  } rows[] = {{3, 3}, {0, 0}, {-1, -1}, {4, 4}, {5, -1}, {2, 2}, {-7, -1}};
  for (const auto& r : rows) {
    g.SetItemIndex(r.set);
    EXPECT_EQ(g.ItemIndex(), r.read) << r.set;
    int checked = 0;
    for (int i = 0; i < g.Count(); ++i) checked += g.Item(i)->isChecked();
    EXPECT_EQ(checked, r.read < 0 ? 0 : 1) << r.set;
  }
  // A click still checks one item only.
  g.Item(1)->click();
  g.Item(4)->click();
  EXPECT_EQ(g.ItemIndex(), 4);
  EXPECT_FALSE(g.Item(1)->isChecked());
  EXPECT_EQ(g.Item(9), nullptr);
}

}  // namespace
}  // namespace vel
