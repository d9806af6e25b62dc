/*
 * Keeps two lists, timed messages and lasting indicators, and hands them out as lines of text. The
 * caller supplies the time, and messages expire only inside calls that are given it. Both lists
 * share one change counter, which tells a display when to redraw.
 */
#include "app/status_messages.h"

#include <algorithm>
#include <chrono>

namespace {

// "CMT: Play (2 %)" gives "CMT". Text without a colon gives an empty source, which post does not
// match against others.
std::string source_of(const std::string& text) {
    size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(0, colon);
}

}  // namespace

void StatusMessages::post(const std::string& text, uint32_t now_ms) {
    expire(now_ms);
    const std::string source = source_of(text);
    // Lines of one source in the same batch are left alone; only an identical text is dropped
    // there. Appending the new message last keeps the list oldest first.
    std::erase_if(messages, [&](const Message& m) {
        return m.text == text || (!source.empty() && m.batch != batch && source_of(m.text) == source);
    });
    messages.push_back({text, now_ms, batch});
    if (messages.size() > max_messages) messages.erase(messages.begin());
    ++changes;
}

void StatusMessages::set_indicator(const std::string& name, const std::string& text) {
    auto it = std::find_if(indicators.begin(), indicators.end(), [&](const Indicator& i) { return i.name == name; });
    if (text.empty()) {
        if (it == indicators.end()) return;
        indicators.erase(it);
    } else if (it == indicators.end()) {
        indicators.push_back({name, text});
    } else {
        // An unchanged text does not move serial(), so it may be set again every frame.
        if (it->text == text) return;
        it->text = text;
    }
    ++changes;
}

// The pointer leads into the list and holds only until the indicators next change.
const std::string* StatusMessages::indicator(const std::string& name) const {
    for (const Indicator& i : indicators)
        if (i.name == name) return &i.text;
    return nullptr;
}

void StatusMessages::expire(uint32_t now_ms) {
    // Unsigned differences: right across the clock's wrap.
    size_t before = messages.size();
    // Posted at 0xFFFFFF00 and seen at 0x00000100, a message is 0x200, or 512 ms, old; at exactly
    // 4000 ms it goes.
    std::erase_if(messages, [&](const Message& m) { return now_ms - m.posted_ms >= life_ms; });
    if (messages.size() != before) ++changes;
}

std::vector<std::string> StatusMessages::lines(uint32_t now_ms) {
    expire(now_ms);
    std::vector<std::string> out;
    out.reserve(messages.size() + indicators.size());
    for (const Message& m : messages) out.push_back(m.text);
    for (const Indicator& i : indicators) out.push_back(i.text);
    return out;
}

std::string StatusMessages::caption(uint32_t now_ms) {
    std::string out;
    for (const std::string& line : lines(now_ms)) {
        if (!out.empty()) out += " | ";
        out += line;
    }
    return out;
}

uint32_t monotonic_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
