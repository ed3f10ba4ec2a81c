/*
 * Decides from a table's engine name and definition text whether rows with an equal value in one
 * column stay on one server. Local engines are accepted by name. For Distributed, the text is
 * split into tokens, the fourth argument is found by counting commas outside nested parentheses,
 * and a name in it has to be either the column or a listed function being called. Text that does
 * not parse and names that are not recognised give false.
 */
#include "shard_key.hpp"

#include <array>
#include <string>
#include <vector>

namespace orlith::analytics::core {

namespace {

// Functions whose value depends on their arguments alone.
constexpr std::array<std::string_view, 40> kPure = {"cityHash64",     "sipHash64",
                                                    "sipHash128",     "halfMD5",
                                                    "farmHash64",     "farmFingerprint64",
                                                    "metroHash64",    "murmurHash2_32",
                                                    "murmurHash2_64", "murmurHash3_32",
                                                    "murmurHash3_64", "xxHash32",
                                                    "xxHash64",       "javaHash",
                                                    "hiveHash",       "intHash32",
                                                    "intHash64",      "CRC32",
                                                    "crc32",          "ifNull",
                                                    "coalesce",       "assumeNotNull",
                                                    "toString",       "lower",
                                                    "upper",          "lowerUTF8",
                                                    "upperUTF8",      "length",
                                                    "substring",      "toUInt8",
                                                    "toUInt16",       "toUInt32",
                                                    "toUInt64",       "toInt64",
                                                    "modulo",         "plus",
                                                    "minus",          "multiply",
                                                    "intDiv",         "abs"};

struct Token {
    enum Kind { Name, Literal, Punct } kind;
    std::string text;  // a name without its quotes; the character of a punctuation mark
};

bool name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9');
}

// Names, literals and single punctuation characters; false for text that does not end where it should.
bool tokens_of(std::string_view s, std::vector<Token>& out) {
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (name_start(c)) {
            size_t j = i;
            while (j < s.size() && name_char(s[j])) ++j;
            out.push_back({Token::Name, std::string(s.substr(i, j - i))});
            i = j;
        } else if (c >= '0' && c <= '9') {
            while (i < s.size() && (name_char(s[i]) || s[i] == '.')) ++i;
            // The text of a number is dropped because the key check skips literals. Letters are
            // taken in as well, so 0xFF or 1e5 stays one token.
            out.push_back({Token::Literal, {}});
        } else if (c == '\'' || c == '`' || c == '"') {
            // Quoted: a backslash escapes the next character, a doubled quote stands for itself.
            std::string text;
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= s.size()) return false;
                if (s[j] == '\\') {
                    if (++j >= s.size()) return false;
                    text += s[j];
                } else if (s[j] == c) {
                    // Two quotes in a row give one quote character and the text goes on; a single
                    // one ends it. 'it''s' reads as it's.
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        text += c;
                        ++j;
                    } else {
                        break;
                    }
                } else {
                    text += s[j];
                }
            }
            // Backquotes and double quotes enclose a name, single quotes a literal, so `sn` can
            // match the column sn while 'sn' cannot.
            out.push_back({c == '\'' ? Token::Literal : Token::Name, std::move(text)});
            i = j + 1;
        } else {
            out.push_back({Token::Punct, std::string(1, c)});
            ++i;
        }
    }
    return true;
}

bool is(const Token& t, char punct) {
    return t.kind == Token::Punct && t.text.size() == 1 && t.text[0] == punct;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool keeps_units_together(std::string_view engine, std::string_view engine_full, std::string_view column) {
    if (ends_with(engine, "MergeTree") || engine == "Memory" || engine == "Log" || engine == "TinyLog" ||
        engine == "StripeLog")
        return true;
    if (engine != "Distributed") return false;
    std::vector<Token> t;
    if (!tokens_of(engine_full, t) || t.size() < 2 || t[0].text != "Distributed" || !is(t[1], '('))
        return false;
    // Distributed(cluster, database, table, sharding_key[, policy]): the key is the fourth argument.
    size_t i = 2, argument = 0, depth = 0, key_begin = 0, key_end = 0;
    // Starts just inside the engine's opening parenthesis, so depth 0 means the engine's own
    // argument list.
    for (; i < t.size(); ++i) {
        if (is(t[i], '(')) {
            ++depth;
        } else if (is(t[i], ')')) {
            // This parenthesis closes the engine's argument list, and i stays on it for the checks
            // below. Leaving here also keeps the unsigned depth from wrapping below 0.
            if (depth == 0) break;
            --depth;
        } else if (is(t[i], ',') && depth == 0) {
            ++argument;
            // In Distributed(c, d, t, cityHash64(sn), p) the third comma at depth 0 opens the key
            // and the fourth ends it. Commas inside a nested call have a greater depth and are not
            // counted.
            if (argument == 3) key_begin = i + 1;
            if (argument == 4) key_end = i;
            continue;
        }
    }
    // Running out of tokens means the argument list was never closed; fewer than three commas
    // means there is no sharding key.
    if (i == t.size() || argument < 3) return false;
    // Without a policy argument no fourth comma set key_end, so the closing parenthesis ends the
    // key.
    if (argument == 3) key_end = i;
    bool names_column = false;
    for (size_t k = key_begin; k < key_end; ++k) {
        if (t[k].kind != Token::Name) continue;
        // A name is a call only when a parenthesis follows it within the key, so a column called
        // length is not mistaken for the function.
        const bool call = k + 1 < key_end && is(t[k + 1], '(');
        if (call) {
            // The comparison is case-sensitive. An unlisted function such as rand ends the check
            // with false, since it could send equal serial numbers to different servers.
            bool known = false;
            for (std::string_view f : kPure) known = known || f == t[k].text;
            if (!known) return false;
        } else if (t[k].text == column) {
            names_column = true;
        } else {
            return false;  // another column, or a keyword: not a key this check can read
        }
    }
    // A key made of literals alone gets through the loop without naming the column, and is refused
    // here.
    return names_column;
}

}  // namespace orlith::analytics::core
