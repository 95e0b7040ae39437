// The daemons' state machines replayed from their tables (tests/unit/tables/*.t):
// one runner for all three, each row a test of its own.
//   table_runner [FILE.t...]   (GoogleTest's options too)
// The machine is the file's name: rotation_policy, give_way or press_path;
// without a file, the three tables of the source tree.
// A row's events are read in the machine's own words, and each must read
// back as written, so the tables and the daemons' --verbose log say the
// same thing the same way.
#include "give_way.h"
#include "press_path.h"
#include "rotation_policy.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct step {
    int line = 0;
    std::string event;
    std::string actions;
};

struct row {
    std::string file;
    int line = 0;
    std::string title;
    std::vector<step> steps;
};

std::string trimmed(const std::string &s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Runs of white space as one space: the tables align their arrows.
std::string single_spaced(const std::string &s) {
    std::string out;
    for (char c : trimmed(s)) {
        if (c == ' ' || c == '\t') {
            if (out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// One machine: its record made new, an event read and fed, the actions in
// words. The words read back are the event's own, for the round trip.
struct machine {
    std::function<std::shared_ptr<void>()> fresh;
    std::function<bool(void *, const std::string &, std::string &, std::string &)> feed;
};

template <class State, class Event, class Read, class Words, class Feed, class ActionWords>
machine machine_of(Read read, Words words, Feed feed, ActionWords action_words) {
    return {[] { return std::make_shared<State>(); },
            [=](void *state, const std::string &text, std::string &read_back, std::string &got) {
                Event event{};
                if (!read(text, event)) return false;
                read_back = words(event);
                got.clear();
                for (const auto &action : feed(*static_cast<State *>(state), event)) {
                    got += (got.empty() ? "" : "; ") + action_words(action);
                }
                return true;
            }};
}

const std::map<std::string, machine> &machines() {
    static const std::map<std::string, machine> all = {
        {"rotation_policy",
         machine_of<rotation_state, rotation_event>(rotation_event_from_words, rotation_event_words, rotation_step,
                                                    rotation_action_words)},
        {"give_way", machine_of<give_way_state, give_way_event>(give_way_event_from_words, give_way_event_words,
                                                                 give_way_feed, give_way_action_words)},
        {"press_path", machine_of<press_state, press_event>(press_event_from_words, press_event_words, press_feed,
                                                            press_action_words)},
    };
    return all;
}

class row_test : public testing::Test {
public:
    row_test(const machine &m, row r) : machine_(m), row_(std::move(r)) {}
    void TestBody() override {
        const std::shared_ptr<void> state = machine_.fresh();
        for (const step &s : row_.steps) {
            std::string read_back, got;
            const std::string where = row_.file + ":" + std::to_string(s.line) + ": " + row_.title;
            ASSERT_TRUE(machine_.feed(state.get(), s.event, read_back, got)) << where << ": no such event: " << s.event;
            EXPECT_EQ(s.event, read_back) << where << ": the event's own words differ";
            EXPECT_EQ(s.actions, got) << where << ": after " << s.event;
        }
    }

private:
    const machine &machine_;
    row row_;
};

// The row's title as a test's name: letters, digits and "_" only, since
// GoogleTest's filters give ":" and "-" a meaning of their own.
std::string test_name(const std::string &title, std::set<std::string> &taken) {
    std::string name;
    for (unsigned char c : title) {
        if (std::isalnum(c)) {
            name += static_cast<char>(std::tolower(c));
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    std::string unique = name;
    for (int n = 2; !taken.insert(unique).second; ++n) unique = name + "_" + std::to_string(n);
    return unique;
}

// Reads a table; a line it cannot place is a failure of its own.
bool read_table(const std::string &path, std::vector<row> &rows, std::string &why) {
    std::ifstream in(path);
    if (!in) {
        why = path + ": cannot be read";
        return false;
    }
    std::map<std::string, std::vector<step>> defined;
    std::vector<step> *open = nullptr;  // the block lines go to
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        const std::string at = path + ":" + std::to_string(number) + ": ";
        if (text.empty()) {
            open = nullptr;
        } else if (text[0] == '#') {
            continue;
        } else if (text.front() == '[' && text.back() == ']') {
            rows.push_back({path, number, text.substr(1, text.size() - 2), {}});
            open = &rows.back().steps;
        } else if (text.rfind("define ", 0) == 0) {
            open = &defined[trimmed(text.substr(7))];
        } else if (open == nullptr) {
            why = at + "a step outside any row: " + text;
            return false;
        } else if (text.rfind("after ", 0) == 0) {
            const auto found = defined.find(trimmed(text.substr(6)));
            if (found == defined.end()) {
                why = at + "nothing defined as " + text.substr(6);
                return false;
            }
            open->insert(open->end(), found->second.begin(), found->second.end());
        } else {
            const auto arrow = text.find("=>");
            if (arrow == std::string::npos) {
                why = at + "a step needs \"=>\": " + text;
                return false;
            }
            // "N* EVENT => ACTIONS": the same step N times.
            std::string event = single_spaced(text.substr(0, arrow));
            int times = 1;
            const auto star = event.find("* ");
            if (star != std::string::npos && star > 0 && event.find_first_not_of("0123456789") == star) {
                times = std::stoi(event.substr(0, star));
                event = event.substr(star + 2);
            }
            for (int i = 0; i < times; ++i) open->push_back({number, event, trimmed(text.substr(arrow + 2))});
        }
    }
    if (rows.empty()) {
        why = path + ": no row";
        return false;
    }
    return true;
}

std::string stem(const std::string &path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty()) {
        for (const char *name : {"rotation_policy", "give_way", "press_path"})
            paths.push_back(std::string(QUORVEL_TABLES) + "/" + name + ".t");
    }
    for (const std::string &path : paths) {
        const std::string suite = stem(path);
        const auto m = machines().find(suite);
        if (m == machines().end()) {
            std::fprintf(stderr, "table_runner: %s: no machine is named %s\n", path.c_str(), suite.c_str());
            return 2;
        }
        std::vector<row> rows;
        std::string why;
        if (!read_table(path, rows, why)) {
            std::fprintf(stderr, "table_runner: %s\n", why.c_str());
            return 2;
        }
        std::set<std::string> taken;
        for (row &r : rows) {
            const std::string name = test_name(r.title, taken);
            const std::string file = r.file;
            const int line = r.line;
            const machine &chosen = m->second;
            testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, file.c_str(), line,
                                  // GoogleTest owns the tests it makes: its factory hands them over bare.
                                  [&chosen, r = std::move(r)]() -> testing::Test * { return new row_test(chosen, r); });
        }
    }
    return RUN_ALL_TESTS();
}
