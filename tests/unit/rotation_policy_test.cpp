// kma-autorotate's policy beyond its table (tests/unit/tables/rotation_policy.t):
// the state in words, and the words of its events and actions, which the
// table and kma-autorotate --verbose share.
#include "rotation_policy.h"

#include <string>

#include <gtest/gtest.h>

// One state is changed step by step, so each expectation rests on all the assignments above it.
// The words are empty before the settings are known, and empty again while the claim is still
// being asked for. A missing accelerometer is reported only once the settings are known.
TEST(rotation_policy, status_words) {
    rotation_state s;
    EXPECT_EQ("", rotation_status(s));
    s.settings_known = true;
    EXPECT_EQ("no accelerometer", rotation_status(s));
    s.service = true;
    s.has_accelerometer = true;
    s.claim = claim_state::asking;
    EXPECT_EQ("", rotation_status(s));
    s.claim = claim_state::granted;
    EXPECT_EQ("following the accelerometer", rotation_status(s));
    EXPECT_TRUE(rotation_following(s));
    s.claim = claim_state::refused;
    s.refusal = "Not Authorized";
    EXPECT_EQ("accelerometer refused: Not Authorized", rotation_status(s));
    // The claim is still refused at this point, so this shows that the lock is reported ahead of
    // the refusal.
    s.locked = true;
    EXPECT_EQ("locked", rotation_status(s));
    EXPECT_FALSE(rotation_following(s));
}

TEST(rotation_policy, event_words_read_back) {
    for (const char *words : {"settings 1 90", "lock 0", "confirm", "offset 270", "service 1", "vanished", "accel 0",
                              "granted", "refused Not Authorized", "read flat", "orient 180", "hold", "turned failed",
                              "retry", "screen none", "screen 90 ours", "kept ok", "keep retry", "stop"}) {
        rotation_event e;
        ASSERT_TRUE(rotation_event_from_words(words, e)) << words;
        EXPECT_EQ(words, rotation_event_words(e));
    }
    // One event is reused for all the rows, so the reader has to set every field itself: "kept
    // failed" expects the number 0 right after "orient flat" left -1 there.
    rotation_event e;
    const struct {
        const char *words;
        rotation_event_kind kind;
        int number;
        bool value;
    } read[] = {{"settings 1 90", rotation_event_kind::settings_read, 90, true},
                {"screen none", rotation_event_kind::screen_changed, -1, false},
                {"screen 90 ours", rotation_event_kind::screen_changed, 90, true},
                {"orient flat", rotation_event_kind::orientation_changed, -1, false},
                {"kept failed", rotation_event_kind::keep_finished, 0, false}};
    for (const auto &r : read) {
        ASSERT_TRUE(rotation_event_from_words(r.words, e)) << r.words;
        EXPECT_EQ(r.kind, e.kind) << r.words;
        EXPECT_EQ(r.number, e.number) << r.words;
        EXPECT_EQ(r.value, e.value) << r.words;
    }
    // Near misses of valid words must be refused whole: a number left out, a flag other than 0 or
    // 1, a stray character as in "9x", an extra word as in "hold on".
    for (const char *wrong : {"", "lock", "lock 2", "screen 90 theirs", "orient up", "settings 1", "keep", "hold on",
                              "turned maybe", "offset 9x", "bogus"}) {
        EXPECT_FALSE(rotation_event_from_words(wrong, e)) << wrong;
    }
}
