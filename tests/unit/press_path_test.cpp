// kma-buttons' press path beyond its table (tests/unit/tables/press_path.t): the
// words of its events, which the table and kma-buttons --verbose share.
#include "press_path.h"

#include <string>

#include <gtest/gtest.h>

TEST(press_path, event_words_read_back) {
    // Each phrase must parse and then print back unchanged, so these are the exact spellings the
    // printer uses. 4294967295 is the largest 32-bit unsigned value.
    for (const char *words : {"down 1 1000", "up 3 4294967295", "repeat 2 1660", "read 1 hotkey kept",
                              "read 2 problem", "read 3 nothing", "read 1 command kept", "judged 2 1 kept",
                              "judged 3 0", "changed", "moved 2"}) {
        press_event e;
        ASSERT_TRUE(press_event_from_words(words, e)) << words;
        EXPECT_EQ(words, press_event_words(e));
    }
    press_event e;
    ASSERT_TRUE(press_event_from_words("down 2 1660", e));
    EXPECT_EQ(press_event_kind::key_down, e.kind);
    EXPECT_EQ(2, e.button);
    EXPECT_EQ(1660u, e.time);
    // Rejected here are missing fields, button 4, a signed time, digits with trailing letters,
    // unknown outcome words, a verdict of 2 and an extra word after a complete event.
    for (const char *wrong : {"", "down", "down 4 10", "down 1", "down 1 -5", "up 1 1x", "read 1 maybe",
                              "judged 1 2", "read 1 hotkey lasting", "changed 1", "bogus 1 2"}) {
        EXPECT_FALSE(press_event_from_words(wrong, e)) << wrong;
    }
}
