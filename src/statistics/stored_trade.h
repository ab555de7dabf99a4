#pragma once

#include "storage/json.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>
#include <string>
#include <string_view>

namespace kavro {

// The text of a stored value as a QString.
inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// One member's value of a stored trade record: a light view into the
// record, valid while the record lives. A member the record lacks gives a
// value that tests false.
class TradeValue {
public:
    enum class Kind : std::uint8_t { Missing, Null, Boolean, Integer, Unsigned, Float, String, Nested };

    TradeValue() = default;
    static TradeValue of(const Json& value); // a view of a value held elsewhere

    Kind kind() const { return kind_; }
    explicit operator bool() const { return kind_ != Kind::Missing; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_boolean() const { return kind_ == Kind::Boolean; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_number() const {
        return kind_ == Kind::Integer || kind_ == Kind::Unsigned || kind_ == Kind::Float;
    }
    bool is_number_float() const { return kind_ == Kind::Float; }
    // Signed or unsigned, as for a JSON value.
    bool is_number_integer() const { return kind_ == Kind::Integer || kind_ == Kind::Unsigned; }
    bool is_number_unsigned() const { return kind_ == Kind::Unsigned; }

    std::string_view text() const; // a string's text; empty for other kinds
    double number() const;         // any number as a double; 0 for other kinds
    std::int64_t integer() const { return kind_ == Kind::Integer ? v_.i : static_cast<std::int64_t>(v_.u); }
    std::uint64_t unsigned_integer() const { return v_.u; }
    bool boolean() const { return kind_ == Kind::Boolean && v_.b; }

    // The value as JSON (null for a missing one).
    Json json() const;
    // Equal as the two JSON values would be: numbers by value whatever their
    // kind, texts by their bytes.
    bool operator==(const TradeValue& other) const;
    bool operator==(std::string_view text) const { return is_string() && this->text() == text; }

private:
    friend class StoredTrade;
    Kind kind_ = Kind::Missing;
    std::uint32_t size_ = 0; // of a string
    union {
        double d;
        std::int64_t i;
        std::uint64_t u;
        bool b;
        const char* s;
        const Json* nested;
    } v_{};
};

// A trade record of the statistics file as the program keeps it in memory:
// immutable, with its members in file order and nothing but their values,
// so a history of many thousands of records stays small. An object of
// plain values (texts, numbers, true/false, null) is held in one block; any
// other value (an object with an array or object inside, something that is
// not an object) is kept as JSON. Either way the record gives back exactly
// the value it was made from.
class StoredTrade {
public:
    StoredTrade();
    explicit StoredTrade(const Json& record);
    ~StoredTrade();
    StoredTrade(StoredTrade&&) noexcept;
    StoredTrade& operator=(StoredTrade&&) noexcept;
    StoredTrade(const StoredTrade&) = delete;
    StoredTrade& operator=(const StoredTrade&) = delete;

    static std::shared_ptr<const StoredTrade> make(const Json& record);

    bool is_object() const;
    std::size_t size() const; // members of an object
    std::string_view key(std::size_t i) const;
    TradeValue value(std::size_t i) const;
    TradeValue find(std::string_view name) const;

    Json json() const;
    // Appends the record as dump_json writes it, with `indent` blanks after
    // every line break (the depth at which the record stands in its file).
    void append_text(std::string& out, std::size_t indent) const;

    // Builds a record member by member, in file order; a repeated name keeps
    // its first place and takes the last value.
    class Builder {
    public:
        Builder();
        ~Builder();
        void add_null(std::string_view key);
        void add_boolean(std::string_view key, bool v);
        void add_integer(std::string_view key, std::int64_t v);
        void add_unsigned(std::string_view key, std::uint64_t v);
        void add_float(std::string_view key, double v);
        void add_string(std::string_view key, std::string_view v);
        void add_json(std::string_view key, Json v); // any value
        std::shared_ptr<const StoredTrade> finish();

    private:
        struct Member;
        Member& slot(std::string_view key);
        std::unique_ptr<std::vector<Member>> members_;
        bool plain_ = true;
    };

    struct Schema; // the keys of records alike

private:
    void adopt_plain(const std::vector<std::string>& keys, const std::vector<TradeValue>& values);

    const Schema* schema_ = nullptr;      // the keys, shared by records alike
    std::unique_ptr<std::byte[]> block_;  // kinds, values, then the texts' bytes
    std::unique_ptr<const Json> whole_;   // a record that is not plain
};

// Stored copies of records held as JSON, for callers that have them so.
struct StoredCopies {
    std::vector<StoredTrade> records;
    std::vector<const StoredTrade*> pointers;
    explicit StoredCopies(std::span<const Json* const> json);
};

} // namespace kavro
