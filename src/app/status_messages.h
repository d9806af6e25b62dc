// The messages the user sees: the caption's message part and the short
// lines drawn over the picture (bottom left), never part of a screenshot or
// a recording.
//
// A message lives 4 s from when it was posted.  Messages posted in one batch
// (the FRONTEND closes a batch at the end of every run_frame; everything
// before the first frame is one batch) queue: each keeps its own line.  A
// message of a later batch takes the place of a live one from the same
// source (the text before its first ':'), so that "CMT: Play (3 %)" follows
// "CMT: Play (2 %)" on one line and a new "Rewind" message replaces the old.
// The same text posted again is kept once, its life starting anew.
//
// Indicators are lines that stay until they are cleared ("Rewind −3 s" while
// the rewind key is held); they are drawn below the messages, in the order
// they were first set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class StatusMessages {
public:
    static constexpr uint32_t life_ms = 4000;
    // Lines kept at most; the oldest message goes first.
    static constexpr size_t max_messages = 4;

    void post(const std::string& text, uint32_t now_ms);
    // The messages posted from now on are a new batch.
    void end_batch() { ++batch; }
    // An empty text clears the indicator `name`.
    void set_indicator(const std::string& name, const std::string& text);
    const std::string* indicator(const std::string& name) const;

    // Forgets the messages whose time is over.
    void expire(uint32_t now_ms);
    // What is shown now: live messages, oldest first, then the indicators.
    std::vector<std::string> lines(uint32_t now_ms);
    // The caption's message part: the lines of `lines` joined by " | ";
    // empty when there is none.
    std::string caption(uint32_t now_ms);
    // Changes whenever the lines shown may have changed.
    uint64_t serial() const { return changes; }

private:
    struct Message {
        std::string text;
        uint32_t posted_ms;
        uint64_t batch;
    };
    struct Indicator {
        std::string name, text;
    };
    std::vector<Message> messages;
    std::vector<Indicator> indicators;
    uint64_t batch = 0;
    uint64_t changes = 0;
};

// Milliseconds of a monotonic clock (wraps at 2^32).
uint32_t monotonic_ms();
