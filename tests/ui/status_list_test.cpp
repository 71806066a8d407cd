#include "ui/controls/status_list.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include <QScrollBar>
#include <QTest>

#include "qt_test_app.h"
#include "support/test_env.h"

namespace telvano {
namespace {

// Stands in for the log's ring: the newest 128 entries, guarded.
class FakeRing {
 public:
  void Add(std::string text, int level = kLogNormal) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back({"12:00:" + std::to_string(10 + entries_.size() % 50), std::move(text), level});
      if (entries_.size() > ActivityLog::kRingSize) entries_.pop_front();
    }
    if (list_) list_->OnStatusAdded();
  }
  std::vector<StatusEntry> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.begin(), entries_.end()};
  }
  StatusList* list_ = nullptr;

 private:
  std::mutex mutex_;
  std::deque<StatusEntry> entries_;
};

struct Fixture {
  FakeRing ring;
  StatusListPanel panel{[this] { return ring.Entries(); }};
  Fixture() {
    ring.list_ = &panel;
    panel.resize(332, 110);
    panel.show();
  }
  void Fill(int count) {
    for (int i = 0; i < count; ++i) ring.Add("message " + std::to_string(i));
    panel.grab();  // one paint
  }
};

TEST(StatusList, ScrollBarAppearsOnTheFirstPaintThatOverflows) {
  Fixture f;
  f.Fill(3);
  EXPECT_FALSE(f.panel.scrollBarShown());
  f.Fill(20);
  ASSERT_TRUE(f.panel.scrollBarShown());
  EXPECT_EQ(f.panel.scrollBar()->minimum(), -122);
  EXPECT_EQ(f.panel.scrollBar()->maximum(), 0);
  EXPECT_EQ(f.panel.scrollBar()->pageStep(), 5);
  EXPECT_EQ(f.panel.scrollPosition(), 0);
}

TEST(StatusList, ScrollCommandsFollowTheirLimits) {
  using C = StatusListPanel::ScrollCommand;
  struct Case {
    int from;
    C command;
    int to;
  };
  const Case cases[] = {
      {0, C::kLineUp, -1},      {-122, C::kLineUp, -122}, {0, C::kLineDown, 0},     {-3, C::kLineDown, -2},
      {-116, C::kPageUp, -121}, {-117, C::kPageUp, -117}, {0, C::kPageUp, -5},      {-5, C::kPageDown, 0},
      {-3, C::kPageDown, 0},    {-20, C::kPageDown, -15}, {-50, C::kTop, -122},     {-50, C::kBottom, 0},
  };
  Fixture f;
  f.Fill(140);
  for (const Case& c : cases) {
    f.panel.Scroll(C::kThumb, c.from);
    f.panel.Scroll(c.command);
    EXPECT_EQ(f.panel.scrollPosition(), c.to) << c.from << " command " << static_cast<int>(c.command);
  }
  f.panel.Scroll(C::kThumb, -500);
  EXPECT_EQ(f.panel.scrollPosition(), -122);
  // The bar's own buttons go through the same rules.
  f.panel.Scroll(C::kThumb, -117);
  f.panel.scrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(f.panel.scrollPosition(), -117);
  EXPECT_EQ(f.panel.scrollBar()->value(), -117);
}

TEST(StatusList, NewEntriesKeepAScrolledBackViewInPlace) {
  struct Case {
    int position;
    int after;
  };
  // Between -121 and -6 the view moves back with the entries; near the
  // bottom it follows the newest; at the top it cannot move further.
  const Case cases[] = {{-10, -11}, {-6, -7}, {-121, -122}, {-5, -5}, {0, 0}, {-122, -122}};
  for (const Case& c : cases) {
    Fixture f;
    f.Fill(130);
    f.panel.Scroll(StatusListPanel::ScrollCommand::kThumb, c.position);
    f.ring.Add("new");
    EXPECT_EQ(f.panel.scrollPosition(), c.after) << c.position;
  }
}

TEST(StatusList, EntriesFromOtherThreadsReachTheViewOnTheGuiThread) {
  Fixture f;
  f.Fill(130);
  f.panel.Scroll(StatusListPanel::ScrollCommand::kThumb, -20);
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) f.ring.Add("from a worker");
  });
  writer.join();
  EXPECT_EQ(f.panel.scrollPosition(), -20);  // not yet: queued for the GUI thread
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel.scrollPosition() == -25; }, 5000));
  EXPECT_EQ(f.ring.Entries().size(), 128u);
}

TEST(StatusList, PaintsEntriesWithLevels) {
  Fixture f;
  f.ring.Add("Telvano Run");
  f.ring.Add("Registration failed: 403 Forbidden from sip.example.net after three attempts", kLogError);
  f.ring.Add("DO NOT DISTURB turned on. You will not receive incoming calls.", kLogWarning);
  f.ring.Add("Rejecting intercom call because not on the allow list", kLogInformation);
  f.ring.Add("Call put on hold");
  const QImage image = f.panel.grab().toImage();
  test::SaveShot(f.panel, "status_list");
  EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(12, 27, 56));
  // Some text in the error colour.
  bool red = false;
  for (int y = 0; y < image.height() && !red; ++y)
    for (int x = 60; x < image.width() && !red; ++x) {
      QColor c(image.pixel(x, y));
      red = c.red() > 200 && c.green() < 100;
    }
  EXPECT_TRUE(red);
}

TEST(StatusList, ShowsTheActivityLogRing) {
  test::TempDir dir;
  ManualClock clock;
  ActivityLog log(clock, dir.path());
  StatusListPanel panel;
  panel.resize(332, 110);
  panel.show();
  {
    StatusListBinding binding(log, panel);
    for (int i = 0; i < 200; ++i) log.Log("line " + std::to_string(i));
    panel.grab();
    EXPECT_TRUE(panel.scrollBarShown());
    const std::vector<StatusEntry> shown = log.StatusEntries();
    ASSERT_EQ(shown.size(), 128u);  // only the newest 128 remain
    EXPECT_EQ(shown.front().text, "line 72");
    EXPECT_EQ(shown.back().text, "line 199");
    ASSERT_FALSE(panel.paintedEntries().empty());
    EXPECT_EQ(panel.paintedEntries().back().text, "line 199");

    panel.Scroll(StatusListPanel::ScrollCommand::kThumb, -30);
    log.Log("line 200", kLogError);
    EXPECT_EQ(panel.scrollPosition(), -31);
  }
  log.Log("after detaching");  // the panel hears nothing more
  EXPECT_EQ(panel.scrollPosition(), -31);
}

}  // namespace
}  // namespace telvano
