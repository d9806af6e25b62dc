/*
 * Compiles a typed condition to a postfix program by recursive descent and later runs that program
 * on a small stack. parse_condition hands the text to a Parser, whose methods descend from || to
 * single atoms and append to the caller's Condition as they go, operands before their operator.
 * condition_holds walks the result, fetching registers and memory through the ConditionMachine.
 * Both halves share the Kind numbers, so a kind emitted by the parser needs its counterpart in the
 * evaluator.
 */
#include "debugger/condition.h"

#include <cctype>
#include <cstring>

namespace {

// The order matters: condition_holds takes the kinds up to op_val as pushing one value, so such
// kinds must stay in front and operators behind them.
enum Kind : uint8_t {
    op_const,
    op_register,
    op_val,
    op_byte,
    op_word,
    op_add,
    op_sub,
    op_eq,
    op_ne,
    op_lt,
    op_le,
    op_gt,
    op_ge,
    op_and,
    op_or,
};

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '?' || c == '@' || c == '$' ||
           c == '%' || c == ':' || c == '\'';
}

class Parser {
public:
    Parser(std::string_view text, const ConditionNames& names, bool allow_val, Condition* out)
        : s_(text), names_(names), allow_val_(allow_val), out_(out) {}

    bool run() {
        out_->length = 0;
        if (!condition()) return false;
        skip();
        // Text left after a complete condition, as in 5==5 5, fails the whole parse.
        return pos_ == s_.size();
    }

private:
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    // A plain prefix test: where one token begins with another, the longer must be tried first.
    // Blanks stay skipped even when the token does not match.
    bool take(const char* token) {
        skip();
        size_t n = std::strlen(token);
        if (s_.substr(pos_, n) != token) return false;
        pos_ += n;
        return true;
    }
    // The one place that appends to ops, so a condition needing more than 48 operations fails
    // instead of running past the array.
    bool emit(uint8_t kind, uint32_t value = 0) {
        if (out_->length >= Condition::capacity) return false;
        out_->ops[out_->length++] = {kind, value};
        return true;
    }

    bool condition() {
        if (!conjunction()) return false;
        // Emitting the operator after its right side gives postfix and groups from the left: a ||
        // b || c becomes a, b, or, c, or. The && level below has finished by then, so it binds
        // tighter.
        while (take("||"))
            if (!conjunction() || !emit(op_or)) return false;
        return true;
    }
    bool conjunction() {
        if (!term()) return false;
        while (take("&&"))
            if (!term() || !emit(op_and)) return false;
        return true;
    }
    // A parenthesis opens either a group of comparisons or a memory operand:
    // try the group first and fall back to a comparison.
    bool term() {
        // A failed group may already have emitted operations, so length is rolled back with the
        // position. In (HL)==5 the group attempt emits HL, finds no relation before the
        // parenthesis and fails; comparison then reads (HL) as a byte operand.
        size_t pos = pos_;
        int length = out_->length;
        if (take("(") && condition() && take(")")) return true;
        pos_ = pos;
        out_->length = length;
        return comparison();
    }
    bool comparison() {
        if (!operand()) return false;
        static const struct {
            const char* text;
            Kind kind;
        } relations[] = {{"==", op_eq}, {"!=", op_ne}, {"<=", op_le}, {">=", op_ge}, {"<", op_lt}, {">", op_gt}};
        // The two-character relations stand first in the table: if < were tried before <=, 1<=5
        // would leave =5 as the right operand and fail.
        for (const auto& r : relations) {
            if (take(r.text)) return operand() && emit(r.kind);
        }
        return false;
    }
    bool operand() {
        if (!atom()) return false;
        // Left to right: 8-2+1 compiles to 8, 2, sub, 1, add and gives 7.
        for (;;) {
            if (take("+")) {
                if (!atom() || !emit(op_add)) return false;
            } else if (take("-")) {
                if (!atom() || !emit(op_sub)) return false;
            } else {
                return true;
            }
        }
    }
    bool atom() {
        skip();
        if (take("(")) return operand() && take(")") && emit(op_byte);
        if (pos_ + 1 < s_.size() && (s_[pos_] == 'w' || s_[pos_] == 'W')) {
            // A w counts as the word operator only with a parenthesis after it; otherwise the
            // position goes back so that a name beginning with w is read whole.
            size_t pos = pos_;
            ++pos_;
            if (take("(")) return operand() && take(")") && emit(op_word);
            pos_ = pos;
        }
        size_t start = pos_;
        // A quoted character is taken by length, since a blank or a parenthesis is no word_char
        // and would end the word.
        if (pos_ < s_.size() && s_[pos_] == '\'') {
            pos_ = pos_ + 3 <= s_.size() ? pos_ + 3 : s_.size();  // 'c', space included
        } else {
            while (pos_ < s_.size() && word_char(s_[pos_])) {
                // A quote ends a word unless it is a register's prime (AF').
                if (s_[pos_] == '\'' && pos_ == start) break;
                ++pos_;
            }
        }
        std::string_view word = s_.substr(start, pos_ - start);
        if (word.empty()) return false;
        uint32_t v = 0;
        // Tested ahead of the lookups, so VAL never resolves to a symbol; without allow_val_ it is
        // an error.
        if (word.size() == 3 && (word[0] == 'V' || word[0] == 'v') && (word[1] == 'A' || word[1] == 'a') &&
            (word[2] == 'L' || word[2] == 'l'))
            return allow_val_ && emit(op_val);
        // Names win over numbers: a word of hexadecimal digits is read as a value only when it is
        // neither a register nor a symbol.
        if (names_.register_id(word, &v)) return emit(op_register, v);
        if (names_.symbol(word, &v)) return emit(op_const, v);
        if (parse_strict_value(word, &v)) return emit(op_const, v);
        return false;
    }

    std::string_view s_;
    size_t pos_ = 0;
    const ConditionNames& names_;
    bool allow_val_;
    Condition* out_;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Writes *value only on success, so a caller's earlier value survives a refusal.
bool parse_strict_value(std::string_view t, uint32_t* value) {
    if (t.empty()) return false;
    // Comes before the colon test, so a quoted colon gives 0x3A instead of being split.
    if (t.size() == 3 && t[0] == '\'' && t[2] == '\'') {
        *value = static_cast<uint8_t>(t[1]);
        return true;
    }
    // Segment and offset are values themselves: 1234:0010 gives 0x10 + 16 * 0x1234 = 0x12350.
    if (size_t colon = t.find(':'); colon != std::string_view::npos) {
        uint32_t left = 0, right = 0;
        if (!parse_strict_value(t.substr(0, colon), &left) || !parse_strict_value(t.substr(colon + 1), &right))
            return false;
        *value = right + 16 * left;
        return true;
    }
    uint32_t v = 0;
    if (t[0] == '%') {
        t.remove_prefix(1);
        if (t.empty()) return false;
        // Checked after each digit, so wide is at most 0xFFFFFFFF before the next multiplication
        // and cannot overflow 64 bits. %4294967296 is refused at its last digit.
        uint64_t wide = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            // A value that does not fit is refused, never wrapped.
            if ((wide = wide * 10 + static_cast<uint64_t>(c - '0')) > 0xFFFFFFFFu) return false;
        }
        v = static_cast<uint32_t>(wide);
    } else {
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
        int digits = 0;
        for (char c : t) {
            int d = hex_digit(c);
            if (d < 0) return false;
            if ((v != 0 || d != 0) && ++digits > 8) return false;  // leading zeros do not count
            v = v << 4 | static_cast<uint32_t>(d);
        }
    }
    *value = v;
    return true;
}

bool parse_condition(std::string_view text, const ConditionNames& names, bool allow_val, Condition* out) {
    *out = Condition{};
    Parser parser(text, names, allow_val, out);
    // A failed parse can leave a partial program, hence the reset. An empty condition always
    // holds, so callers must look at the result, not at *out.
    if (!parser.run() || out->length == 0) {
        *out = Condition{};
        return false;
    }
    // The copy for listings is cut at 256 characters; the compiled program still covers the whole
    // text.
    size_t n = text.size() < Condition::text_size - 1 ? text.size() : Condition::text_size - 1;
    std::memcpy(out->text, text.data(), n);
    out->text[n] = 0;
    return true;
}

bool condition_holds(const Condition& c, ConditionMachine& machine, uint32_t val) {
    if (c.length == 0) return true;
    // An operation pushes at most one value, so a program's capacity also bounds the stack.
    // Operators rely on their operands being there, which the parser's postfix order ensures.
    uint32_t stack[Condition::capacity];
    int top = 0;
    for (int i = 0; i < c.length; ++i) {
        const ConditionOp& op = c.ops[i];
        if (op.kind <= op_val) {
            stack[top++] = op.kind == op_const      ? op.value
                           : op.kind == op_register ? machine.read_register(op.value)
                                                    : val;
            continue;
        }
        if (op.kind == op_byte) {
            stack[top - 1] = machine.read_memory(stack[top - 1]) & 0xFF;
            continue;
        }
        if (op.kind == op_word) {
            uint32_t a = stack[top - 1];
            // Low byte first: 0x34 at a and 0x12 at a + 1 give 0x1234.
            stack[top - 1] = (machine.read_memory(a) & 0xFF) | (machine.read_memory(a + 1) & 0xFF) << 8;
            continue;
        }
        // The right operand is on top. Both sides of && and || have been evaluated by now, memory
        // reads included; nothing is short-circuited. Subtraction wraps, so 0-1 is 0xFFFFFFFF and
        // compares as large.
        uint32_t b = stack[--top], a = stack[top - 1], r = 0;
        switch (op.kind) {
        case op_add: r = a + b; break;
        case op_sub: r = a - b; break;
        case op_eq: r = a == b; break;
        case op_ne: r = a != b; break;
        case op_lt: r = a < b; break;
        case op_le: r = a <= b; break;
        case op_gt: r = a > b; break;
        case op_ge: r = a >= b; break;
        case op_and: r = a && b; break;
        case op_or: r = a || b; break;
        }
        stack[top - 1] = r;
    }
    return top == 1 && stack[0] != 0;
}
