// The console: the screen hooks, the batch pause and the progress meter.
#include "base/console.h"

#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "capture.h"
#include "state.h"

namespace {

using namespace veldor;
using veldor_test::captured;

TEST(Console, ClearAndBatchPause) {
  EXPECT_EQ(captured(clearscr), std::string(24, '\n'));
  EXPECT_EQ(captured([] {
              moveto(43, 19);
              curses_refresh();
            }),
            "");
  interactive = flag_off;
  EXPECT_EQ(captured(press_key), "");  // a batch run neither prints nor waits
  veldor_test::reset_settings();
}

TEST(Progress, RulerLine) {
  EXPECT_EQ(captured(print_ruler), "0%" + std::string(46, '.') + "100%\n");
}

TEST(Progress, MarksEveryFifthTickSinceTheReset) {
  std::string all_marks = "  ";
  for (int m = 10; m <= 100; m += 10) all_marks += "  " + std::to_string(m) + "%";
  EXPECT_EQ(captured([] {
              update_progress(0);
              for (int i = 0; i < 50; ++i) update_progress(1);
            }),
            all_marks);

  EXPECT_EQ(captured([] {
              update_progress(0);
              for (int i = 0; i < 4; ++i) update_progress(1);
            }),
            "  ");

  // A reset after three ticks starts again: four more are silent, the fifth marks 10.
  EXPECT_EQ(captured([] {
              update_progress(0);
              for (int i = 0; i < 3; ++i) update_progress(1);
              update_progress(0);
              for (int i = 0; i < 4; ++i) update_progress(1);
            }),
            "    ");
  EXPECT_EQ(captured([] { update_progress(7); }), "  10%");  // any nonzero mode ticks

  // No upper bound.
  std::string tail = captured([] {
    update_progress(0);
    for (int i = 0; i < 55; ++i) update_progress(-1);
  });
  EXPECT_EQ(tail, all_marks + "  110%");
}

}  // namespace
