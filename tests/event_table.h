// A state machine's table row: events fed one by one, each with the
// actions expected after it, in words ("; " between two).
#ifndef EVENT_TABLE_H
#define EVENT_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct table_step {
    const char *event;
    const char *actions;
};

struct table_row {
    const char *what;
    std::vector<table_step> steps;
};

// Feeds a row's events to state through feed(state, parse(text)) and checks
// the words of the actions each gives back.
template <class State, class Parse, class Feed, class Words>
void replay_row(State state, const table_row &row, Parse parse, Feed feed, Words words) {
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        std::string got;
        for (const auto &action : feed(state, parse(row.steps[i].event))) {
            got += (got.empty() ? "" : "; ") + words(action);
        }
        EXPECT_EQ(row.steps[i].actions, got) << row.what << ", step " << i + 1 << ": " << row.steps[i].event;
    }
}

#endif
