// kma-buttons' give-way beyond its table (tests/unit/tables/give_way.t): the
// whole wait for the settings daemon, and the words of its events, which
// the table and kma-buttons --verbose share.
#include "give_way.h"

#include <string>

#include <gtest/gtest.h>

TEST(give_way, a_key_never_let_go_gets_its_shortcut_back) {
    give_way_state state;
    for (const char *e : {"start 101 010", "bus 1", "custom exo", "stock exo", "daemon 1", "removed 1"}) {
        give_way_event event;
        ASSERT_TRUE(give_way_event_from_words(e, event)) << e;
        give_way_feed(state, event);
    }
    // Quick tries first, then slower ones for a daemon still reloading:
    // half a minute in all.
    // The wait is said once, when the quick tries are over.
    const give_way_event not_yet{give_way_event_kind::grab_tried, false, {}, {}, {}};
    unsigned waited = 100;
    int said = 0;
    for (int i = 1; i < give_way_tries; ++i) {
        auto actions = give_way_feed(state, not_yet);
        if (i == give_way_quick_tries) {
            ASSERT_EQ(2u, actions.size());
            EXPECT_EQ("waiting 2", give_way_action_words(actions[0]));
            actions.erase(actions.begin());
            ++said;
        }
        ASSERT_EQ(1u, actions.size());
        EXPECT_EQ(i < 50 ? "try 2 in 100" : "try 2 in 1000", give_way_action_words(actions[0])) << "try " << i;
        waited += static_cast<unsigned>(actions[0].number);
    }
    EXPECT_EQ(1, said);
    EXPECT_EQ(5000u, give_way_quick_tries * give_way_quick_ms);
    EXPECT_EQ(30000u, waited);
    std::string got;
    for (const give_way_action &a : give_way_feed(state, not_yet)) {
        got += (got.empty() ? "" : "; ") + give_way_action_words(a);
    }
    EXPECT_EQ("put back 2: exo; taken 2", got);
}

TEST(give_way, event_words_read_back) {
    for (const char *words : {"start 101 010", "bus 0", "custom exo-open --launch WebBrowser", "custom none",
                              "stock none", "daemon 1", "removed 0", "grab 1", "keys 011", "stop"}) {
        give_way_event e;
        ASSERT_TRUE(give_way_event_from_words(words, e)) << words;
        EXPECT_EQ(words, give_way_event_words(e));
    }
    give_way_event e;
    ASSERT_TRUE(give_way_event_from_words("start 101 010", e));
    EXPECT_EQ((std::array<bool, 3>{true, false, true}), e.grabbed);
    EXPECT_EQ((std::array<bool, 3>{false, true, false}), e.held);
    ASSERT_TRUE(give_way_event_from_words("custom none", e));
    EXPECT_FALSE(e.ok);
    for (const char *wrong : {"", "start 11 000", "start 102 000", "bus", "bus 2", "custom", "keys 1111", "stop now",
                              "bogus"}) {
        EXPECT_FALSE(give_way_event_from_words(wrong, e)) << wrong;
    }
}
