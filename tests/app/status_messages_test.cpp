#include "app/status_messages.h"

#include <gtest/gtest.h>

#include "app/frontend.h"
#include "frontend_test_util.h"

using Lines = std::vector<std::string>;

// Each message lives 4 s from its posting, also across the clock's wrap.
TEST(StatusMessages, LiveFourSecondsEach) {
    for (uint32_t start : {1000u, 0xFFFFF000u}) {
        StatusMessages m;
        m.post("Reset", start);
        m.end_batch();
        m.post("Capture: a.png", start + 1000);
        EXPECT_EQ(m.lines(start + 3999), (Lines{"Reset", "Capture: a.png"})) << start;
        EXPECT_EQ(m.lines(start + 4000), (Lines{"Capture: a.png"})) << start;
        EXPECT_EQ(m.caption(start + 4999), "Capture: a.png") << start;
        EXPECT_EQ(m.caption(start + 5000), "") << start;
    }
}

// Messages of one batch queue; a later one of the same source replaces the
// live one; the same text is kept once; at most four lines.
TEST(StatusMessages, OneBatchQueuesLaterOneReplacesItsSource) {
    StatusMessages m;
    m.post("BASIC.ROM: 8192 bytes, expected 32768", 0);
    m.post("Cannot read SUB.ROM in /d/", 0);
    m.post("CMT: Play (1 %)", 0);
    m.post("CMT: Cannot open b.cas", 0);  // same source, same batch: both stay
    EXPECT_EQ(m.lines(10), (Lines{"BASIC.ROM: 8192 bytes, expected 32768", "Cannot read SUB.ROM in /d/",
                                  "CMT: Play (1 %)", "CMT: Cannot open b.cas"}));
    EXPECT_EQ(m.caption(10),
              "BASIC.ROM: 8192 bytes, expected 32768 | Cannot read SUB.ROM in /d/ | "
              "CMT: Play (1 %) | CMT: Cannot open b.cas");
    m.end_batch();
    m.post("CMT: Play (2 %)", 100);
    EXPECT_EQ(m.lines(100),
              (Lines{"BASIC.ROM: 8192 bytes, expected 32768", "Cannot read SUB.ROM in /d/", "CMT: Play (2 %)"}));
    m.post("Reset", 200);
    m.post("Reset", 3000);  // again: one line, living from its new posting
    m.post("Paste: nothing to paste", 3000);
    EXPECT_EQ(m.lines(4050), (Lines{"CMT: Play (2 %)", "Reset", "Paste: nothing to paste"}));
    EXPECT_EQ(m.lines(6999), (Lines{"Reset", "Paste: nothing to paste"}));
    for (const char* text : {"A: 1", "B: 2", "C: 3", "D: 4"}) m.post(text, 7000);
    EXPECT_EQ(m.lines(7000), (Lines{"A: 1", "B: 2", "C: 3", "D: 4"}));
}

TEST(StatusMessages, IndicatorsStayBelowTheMessagesUntilCleared) {
    StatusMessages m;
    uint64_t serial = m.serial();
    m.set_indicator("rewind", "Rewind \u22121 s");
    EXPECT_NE(m.serial(), serial);
    m.post("Reset", 0);
    m.set_indicator("speed", "x2");
    m.set_indicator("rewind", "Rewind \u22122 s");
    EXPECT_EQ(m.lines(100), (Lines{"Reset", "Rewind \u22122 s", "x2"}));
    EXPECT_EQ(m.lines(60000), (Lines{"Rewind \u22122 s", "x2"}));
    ASSERT_NE(m.indicator("speed"), nullptr);
    serial = m.serial();
    m.set_indicator("rewind", "");
    m.set_indicator("nothing", "");
    EXPECT_EQ(m.indicator("rewind"), nullptr);
    EXPECT_EQ(m.lines(60000), (Lines{"x2"}));
    EXPECT_EQ(m.serial(), serial + 1);
}

// The front end posts every status message as one line; what the machine
// says while it is built (no ROM files here) is one batch.
TEST(StatusMessages, FrontEndPostsEveryMessage) {
    ScratchDir dir;
    FRONTEND fe(dir.path());
    const size_t at_start = fe.status_messages().lines(monotonic_ms()).size();
    EXPECT_GE(at_start, 1u);
    fe.run_frame();
    fe.show_status("Cart1: %s", "a\nb.rom");
    fe.show_status("Reset");
    Lines lines = fe.status_messages().lines(monotonic_ms());
    ASSERT_EQ(lines.size(), at_start + 2);
    EXPECT_EQ(lines[at_start], "Cart1: a b.rom");
    EXPECT_EQ(lines[at_start + 1], "Reset");
}
