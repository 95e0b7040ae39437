// kma-buttons' give-way chain as tables of event sequences: each row feeds
// the desktop's answers one by one and names every action expected after
// each.
#include "give_way.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "event_table.h"

namespace {

// "start GRABBED HELD" (three letters each: 1 or 0 per button), "bus 0|1",
// "custom TEXT" / "custom none", "stock TEXT" / "stock none", "daemon 0|1",
// "removed 0|1", "grab 0|1", "keys GRABBED" (the keyboard map changed),
// "stop".
give_way_event parse_event(const std::string &text) {
    // A missing second or third word leaves a or b empty. The start and keys branches index three
    // letters without checking, so a row has to give each of those words in full.
    std::istringstream in(text);
    std::string word, a, b;
    in >> word >> a >> b;
    using k = give_way_event_kind;
    // The kind begins as stop, so "stop" needs no branch of its own. An unknown word keeps it too:
    // ADD_FAILURE records the failure but does not return, and the event is then fed as a stop.
    give_way_event e{k::stop, false, {}, {}, {}};
    // A command holds spaces, which >> would split, so the text is cut from the whole event:
    // "custom touch /tmp/own" has a six-letter word, and the rest starts at index 7. The length
    // test keeps substr from throwing on a bare word such as "stop".
    const std::string rest = text.size() > word.size() + 1 ? text.substr(word.size() + 1) : "";
    if (word == "start") {
        e.kind = k::started;
        // Letters stand for buttons 1 to 3 from left to right, at array index 0 to 2. "101 010"
        // therefore means that buttons 1 and 3 are grabbed and button 2 is held.
        for (int i = 0; i < 3; ++i) {
            e.grabbed[i] = a[i] == '1';
            e.held[i] = b[i] == '1';
        }
    } else if (word == "bus") {
        e = {k::bus_ready, a == "1", {}, {}, {}};
    } else if (word == "custom" || word == "stock") {
        // "none" clears the flag and leaves the text empty, so a row cannot express a shortcut
        // whose command is literally "none".
        e = {word == "custom" ? k::custom_read : k::stock_read, rest != "none", rest == "none" ? "" : rest, {}, {}};
    } else if (word == "daemon") {
        e = {k::daemon_asked, a == "1", {}, {}, {}};
    } else if (word == "removed") {
        e = {k::shortcut_removed, a == "1", {}, {}, {}};
    } else if (word == "grab") {
        e = {k::grab_tried, a == "1", {}, {}, {}};
    } else if (word == "keys") {
        e.kind = k::keys_changed;
        // Only the grabbed letters are read here; the held ones stay false from the initialisation
        // above.
        for (int i = 0; i < 3; ++i) e.grabbed[i] = a[i] == '1';
    } else if (word != "stop") {
        ADD_FAILURE() << "no such event: " << text;
    }
    return e;
}

// Writes an action in the wording the tables use, so a row compares as plain text. The button is
// printed as the action carries it, counted from 1, and a command is printed in full, so a wrong
// button or a shortened command fails the row.
std::string words(const give_way_action &a) {
    using k = give_way_action_kind;
    const std::string b = std::to_string(a.button);
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new action kind. Until it gets a wording it prints as "?", which no row expects.
    switch (a.kind) {
    case k::ask_custom: return "ask custom " + b;
    case k::ask_stock: return "ask stock " + b;
    case k::ask_daemon: return "ask daemon";
    case k::remove_shortcut: return "remove " + b;
    // The number is the pause before the next grab, in milliseconds; for quit below, the same
    // field is the number given with the end.
    case k::arm_try: return "try " + b + " in " + std::to_string(a.number);
    case k::cancel_try: return "no try";
    case k::put_back: return "put back " + b + ": " + a.text;
    case k::say_taken: return "taken " + b;
    case k::say_took: return "took " + b + " from: " + a.text;
    case k::say_stands_down: return "stands down " + b + " for: " + a.text;
    case k::say_none: return "none grabbed";
    case k::say_waiting: return "waiting " + b;
    case k::notify_stands_down: return "notify " + b + ": " + a.text;
    case k::quit: return "quit " + std::to_string(a.number);
    }
    return "?";
}

using sequence = table_row;

// Every row starts from a fresh state, so rows can be moved, added or removed without affecting
// one another.
void replay(const sequence &s) {
    replay_row(give_way_state{}, s, parse_event, give_way_feed, words);
}

}  // namespace

// Held keys are settled one at a time, lowest button first. For each, the custom command is read
// before the stock one: different texts make the button stand down, equal texts lead on to the
// daemon, the removal and the tries, and no custom command at all means "taken". An empty
// expectation is a check too: that event must cause no action.
TEST(give_way, each_key_held_at_start) {
    // "none grabbed; quit 1" may come only when no button is grabbed and no held key is still
    // unsettled, which is why several rows differ just in their start letters or in a late "keys"
    // event. A stop gives "quit 0" instead, preceded by "put back" if a removal was asked for and
    // the key is not yet taken.
    const sequence rows[] = {
        {"every key free: nothing to ask", {{"start 111 000", ""}, {"bus 1", ""}}},
        {"a key that is not on the keyboard: nothing to ask, the others work", {{"start 110 000", ""}}},
        {"no key at all: said, and the end", {{"start 000 000", "none grabbed; quit 1"}}},
        {"Xfce's stock default, held by the settings daemon: removed, the key taken once it is let go",
         {{"start 101 010", ""},
          {"bus 1", "ask custom 2"},
          {"custom exo-open --launch WebBrowser", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "ask daemon"},
          {"daemon 1", "remove 2"},
          {"removed 1", "try 2 in 100"},
          {"grab 0", "try 2 in 100"},
          {"grab 1", "took 2 from: exo-open --launch WebBrowser"},
          {"grab 1", ""}}},
        {"the user's own shortcut: the button stands down, said at once",
         {{"start 101 010", ""},
          {"bus 1", "ask custom 2"},
          {"custom touch /tmp/own", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "stands down 2 for: touch /tmp/own; notify 2: touch /tmp/own"}}},
        {"a button that stands down is told at once, not when a key after it is settled",
         {{"start 000 110", ""},
          {"bus 1", "ask custom 1"},
          {"custom touch /tmp/own", "ask stock 1"},
          {"stock none", "stands down 1 for: touch /tmp/own; notify 1: touch /tmp/own; ask custom 2"},
          {"custom exo-open --launch WebBrowser", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "ask daemon"},
          {"daemon 1", "remove 2"},
          {"removed 1", "try 2 in 100"},
          {"grab 1", "took 2 from: exo-open --launch WebBrowser"}}},
        {"a shortcut of the user's on a key without a stock default stands down too",
         {{"start 110 001", ""},
          {"bus 1", "ask custom 3"},
          {"custom xterm", "ask stock 3"},
          {"stock none", "stands down 3 for: xterm; notify 3: xterm"}}},
        {"every key the user's: each stands down, and the end after all three are said",
         {{"start 000 111", ""},
          {"bus 1", "ask custom 1"},
          {"custom a", "ask stock 1"},
          {"stock none", "stands down 1 for: a; notify 1: a; ask custom 2"},
          {"custom b", "ask stock 2"},
          {"stock exo-open", "stands down 2 for: b; notify 2: b; ask custom 3"},
          {"custom c", "ask stock 3"},
          {"stock none", "stands down 3 for: c; notify 3: c; none grabbed; quit 1"}}},
        {"no shortcut on the key: another program's",
         {{"start 110 001", ""}, {"bus 1", "ask custom 3"}, {"custom none", "taken 3"}}},
        {"no session bus: every held key is another program's",
         {{"start 100 011", ""}, {"bus 0", "taken 2; taken 3"}}},
        {"the keyboard map took the key that was ours: with the held key another program's, none is left",
         {{"start 100 010", ""},
          {"bus 1", "ask custom 2"},
          {"keys 000", ""},
          {"custom none", "taken 2; none grabbed; quit 1"}}},
        {"the keyboard map gave a key back while another waits: the end is not said",
         {{"start 000 110", ""}, {"keys 001", ""}, {"bus 0", "taken 1; taken 2"}}},
        {"no session bus and no key: the end",
         {{"start 000 111", ""}, {"bus 0", "taken 1; taken 2; taken 3; none grabbed; quit 1"}}},
        {"the stock default without the settings daemon: nobody would let it go",
         {{"start 101 010", ""},
          {"bus 1", "ask custom 2"},
          {"custom exo-open --launch WebBrowser", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "ask daemon"},
          {"daemon 0", "taken 2"}}},
        {"the store refuses the removal",
         {{"start 101 010", ""},
          {"bus 1", "ask custom 2"},
          {"custom exo-open --launch WebBrowser", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "ask daemon"},
          {"daemon 1", "remove 2"},
          {"removed 0", "taken 2"}}},
        {"two held keys, one after the other: the second is asked about only after the first",
         {{"start 100 011", ""},
          {"bus 1", "ask custom 2"},
          {"custom own", "ask stock 2"},
          {"stock none", "stands down 2 for: own; notify 2: own; ask custom 3"},
          {"custom none", "taken 3"}}},
        {"answers out of turn are nobody's",
         {{"bus 1", ""},
          {"start 110 001", ""},
          {"custom early", ""},
          {"bus 1", "ask custom 3"},
          {"stock early", ""},
          {"daemon 1", ""},
          {"custom none", "taken 3"}}},
        {"a stop while a key is let go: the try ends, the shortcut goes back, nothing after it",
         {{"start 101 010", ""},
          {"bus 1", "ask custom 2"},
          {"custom exo-open --launch WebBrowser", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "ask daemon"},
          {"daemon 1", "remove 2"},
          {"removed 1", "try 2 in 100"},
          {"stop", "no try; put back 2: exo-open --launch WebBrowser; quit 0"},
          {"grab 1", ""}}},
        {"a stop while the removal is on its way: the shortcut goes back after it",
         {{"start 101 010", ""},
          {"bus 1", "ask custom 2"},
          {"custom exo-open --launch WebBrowser", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "ask daemon"},
          {"daemon 1", "remove 2"},
          {"stop", "put back 2: exo-open --launch WebBrowser; quit 0"},
          {"removed 1", ""}}},
        {"a stop once the key is taken: the shortcut stays removed, as the keyboard settings would leave it",
         {{"start 101 010", ""},
          {"bus 1", "ask custom 2"},
          {"custom exo-open --launch WebBrowser", "ask stock 2"},
          {"stock exo-open --launch WebBrowser", "ask daemon"},
          {"daemon 1", "remove 2"},
          {"removed 1", "try 2 in 100"},
          {"grab 1", "took 2 from: exo-open --launch WebBrowser"},
          {"stop", "quit 0"}}},
        {"a stop while asking: the answer is nobody's",
         {{"start 000 111", ""}, {"bus 1", "ask custom 1"}, {"stop", "quit 0"}, {"custom none", ""}}},
        {"a second stop: nothing more",
         {{"start 111 000", ""}, {"stop", "quit 0"}, {"stop", ""}}},
    };
    for (const sequence &row : rows) replay(row);
}

TEST(give_way, a_key_never_let_go_gets_its_shortcut_back) {
    give_way_state state;
    // Brings button 2 to the point where its shortcut is removed and the first try is armed. The
    // actions on the way are not compared here, as the table above covers them; equal custom and
    // stock texts are what lead to the removal.
    for (const char *e : {"start 101 010", "bus 1", "custom exo", "stock exo", "daemon 1", "removed 1"}) {
        give_way_feed(state, parse_event(e));
    }
    // Quick tries first, then slower ones for a daemon still reloading:
    // half a minute in all.
    // The wait is said once, when the quick tries are over.
    unsigned waited = 100;
    int said = 0;
    // The loop feeds one failed grab fewer than give_way_tries, and each must arm another try. The
    // last failure is kept for after the loop, where the chain gives up.
    for (int i = 1; i < give_way_tries; ++i) {
        auto actions = give_way_feed(state, parse_event("grab 0"));
        if (i == give_way_quick_tries) {
            // ASSERT rather than EXPECT, as actions[0] is read next and a wrong count has to end
            // the test first.
            ASSERT_EQ(2u, actions.size());
            EXPECT_EQ("waiting 2", words(actions[0]));
            // With the notice taken off, the checks below see a single try here as in every other
            // round. They also prove that the notice is not repeated, since a second one would
            // make the count 2.
            actions.erase(actions.begin());
            ++said;
        }
        ASSERT_EQ(1u, actions.size());
        // The boundary is written out as 50 instead of using the constant, so a changed number of
        // quick tries fails here. The 49th failure still waits 100 ms; the 50th is the first to
        // wait 1000.
        EXPECT_EQ(i < 50 ? "try 2 in 100" : "try 2 in 1000", words(actions[0])) << "try " << i;
        waited += static_cast<unsigned>(actions[0].number);
    }
    // Also proves that the loop got as far as the slower tries at all.
    EXPECT_EQ(1, said);
    EXPECT_EQ(5000u, give_way_quick_tries * give_way_quick_ms);
    // The first pause, armed by "removed 1", and 49 more of 100 ms make 5000; the 25 slower ones
    // of 1000 ms add 25000. Changing a pause or a number of tries means working this sum out
    // again.
    EXPECT_EQ(30000u, waited);
    std::string got;
    // The final failure must not arm another try. The actions are joined as the tables write them,
    // so their order counts: the shortcut goes back before the key is reported taken.
    for (const give_way_action &a : give_way_feed(state, parse_event("grab 0"))) {
        got += (got.empty() ? "" : "; ") + words(a);
    }
    EXPECT_EQ("put back 2: exo; taken 2", got);
}
