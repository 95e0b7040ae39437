// A daemon's state machine as its adapters drive it: events in, the
// machine's actions carried out, one event at a time. An event raised while
// actions are carried out (an answer that comes at once, an X event read
// meanwhile) waits its turn, so the machine sees every event whole and in
// the order they came. Each event and the actions it gave go to the
// daemon's log (--verbose, or G_MESSAGES_DEBUG naming the program) in the
// machine's own words, the words of its tables: "orient 90 => hold 500".
#ifndef MACHINE_DRIVER_H
#define MACHINE_DRIVER_H

#include "desktoplib.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

template <class State, class Event, class Action>
class machine_driver {
public:
    using step_function = std::vector<Action> (*)(State &, const Event &);
    using event_words_function = std::string (*)(const Event &);
    using action_words_function = std::string (*)(const Action &);
    using perform_function = void (*)(const Action &);

    machine_driver(const char *name, State &state, step_function step, event_words_function event_words,
                   action_words_function action_words, perform_function perform)
        : name_(name), state_(state), step_(step), event_words_(event_words), action_words_(action_words),
          perform_(perform) {}

    void feed(Event event) {
        waiting_.push_back(std::move(event));
        if (feeding_) return;
        feeding_ = true;
        while (!waiting_.empty()) {
            const Event next = std::move(waiting_.front());
            waiting_.pop_front();
            run_step(next);
        }
        feeding_ = false;
    }

    // For an end that cannot wait its turn (the X server gone in the middle
    // of a step, the program about to end): the event is fed and its actions
    // carried out at once, whatever is under way; the events still waiting
    // are dropped.
    void feed_last(const Event &event) {
        waiting_.clear();
        run_step(event);
    }

    // Called after each step's actions are carried out (what the daemon
    // shows of its state follows it there).
    void after_each_step(void (*after)()) { after_ = after; }

private:
    void run_step(const Event &event) {
        const std::vector<Action> actions = step_(state_, event);
        if (desktop_logging()) {
            std::string said;
            for (const Action &a : actions) said += (said.empty() ? "" : "; ") + action_words_(a);
            desktop_log_step(name_, event_words_(event), said);
        }
        for (const Action &action : actions) perform_(action);
        if (after_ != nullptr) after_();
    }

    const char *name_;
    State &state_;
    step_function step_;
    event_words_function event_words_;
    action_words_function action_words_;
    perform_function perform_;
    std::deque<Event> waiting_;
    bool feeding_ = false;
    void (*after_)() = nullptr;
};

#endif
