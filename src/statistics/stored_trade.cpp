/*
 * Stores trade records compactly and reads them back as values, JSON or text. A record whose
 * members are all plain becomes a pointer to a shared key list plus one memory block with its
 * values; any other record is kept as a whole Json. Both constructing from Json and
 * Builder::finish try adopt_plain first and fall back to the Json form when schema_ is still null
 * afterwards. The reading methods branch on schema_ in the same way, so callers need not know the
 * form. TradeValue is a small view whose texts and nested values stay in the storage it was read
 * from.
 */
#include "statistics/stored_trade.h"

#include "storage/number_text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace kavro {

// ---- values ------------------------------------------------------------------

TradeValue TradeValue::of(const Json& value) {
    // Numbers and booleans are copied into the value, but a text or nested value is only pointed
    // to. Such a result is valid as long as the Json it came from lives unchanged.
    TradeValue v;
    switch (value.type()) {
    case Json::value_t::null: v.kind_ = Kind::Null; break;
    case Json::value_t::boolean:
        v.kind_ = Kind::Boolean;
        v.v_.b = value.get<bool>();
        break;
    case Json::value_t::number_integer:
        v.kind_ = Kind::Integer;
        v.v_.i = value.get<std::int64_t>();
        break;
    case Json::value_t::number_unsigned:
        v.kind_ = Kind::Unsigned;
        v.v_.u = value.get<std::uint64_t>();
        break;
    case Json::value_t::number_float:
        v.kind_ = Kind::Float;
        v.v_.d = value.get<double>();
        break;
    case Json::value_t::string: {
        const std::string& s = value.get_ref<const std::string&>();
        v.kind_ = Kind::String;
        v.v_.s = s.data();
        v.size_ = static_cast<std::uint32_t>(s.size());
        break;
    }
    default:
        // Takes in objects, arrays, binary and discarded values, exactly those that plain()
        // refuses.
        v.kind_ = Kind::Nested;
        v.v_.nested = &value;
        break;
    }
    return v;
}

std::string_view TradeValue::text() const {
    return kind_ == Kind::String ? std::string_view(v_.s, size_) : std::string_view();
}

double TradeValue::number() const {
    switch (kind_) {
    case Kind::Integer: return static_cast<double>(v_.i);
    case Kind::Unsigned: return static_cast<double>(v_.u);
    case Kind::Float: return v_.d;
    // Anything but a number gives 0.0, so a caller has to test is_number() where a real zero
    // matters.
    default: return 0.0;
    }
}

Json TradeValue::json() const {
    switch (kind_) {
    case Kind::Missing:
    // JSON has no missing value, so a missing member and a null both come out as null.
    case Kind::Null: return Json(nullptr);
    case Kind::Boolean: return Json(v_.b);
    case Kind::Integer: return Json(v_.i);
    case Kind::Unsigned: return Json(v_.u);
    case Kind::Float: return Json(v_.d);
    case Kind::String: return Json(std::string(text()));
    case Kind::Nested: return *v_.nested;
    }
    return Json(nullptr);
}

bool TradeValue::operator==(const TradeValue& other) const {
    if (is_number() && other.is_number()) {
        // Integers of one kind compare as integers, because large ones lose digits when turned
        // into doubles: 9007199254740993 and 9007199254740992 would come out equal.
        if (kind_ == other.kind_) {
            if (kind_ == Kind::Float)
                return v_.d == other.v_.d;
            return kind_ == Kind::Integer ? v_.i == other.v_.i : v_.u == other.v_.u;
        }
        // One side is a float and the other is not, so 1 equals 1.0.
        if (kind_ == Kind::Float || other.kind_ == Kind::Float)
            return number() == other.number();
        return integer() == other.integer(); // signed against unsigned
    }
    // Only a pair of numbers may differ in kind. The text "1" is not the number 1, and a missing
    // value is not a null.
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case Kind::Missing:
    case Kind::Null: return true;
    case Kind::Boolean: return v_.b == other.v_.b;
    case Kind::String: return text() == other.text();
    case Kind::Nested: return *v_.nested == *other.v_.nested;
    default: return false;
    }
}

// ---- the shared key lists ---------------------------------------------------------

struct StoredTrade::Schema {
    // Read by records without the pool's lock, so the list must not change once a record uses it.
    std::vector<std::string> keys;
};

namespace {

// Records of one history have the same members in the same order, so their
// key lists are kept once. A file whose records take many more shapes keeps
// the others as JSON.
constexpr std::size_t kMaxSchemas = 1024;

// The mutex guards the map. The schemas sit behind unique_ptr and are never removed here, so the
// plain pointers that records keep stay valid as the map grows.
struct SchemaPool {
    std::mutex mutex;
    std::map<std::vector<std::string>, std::unique_ptr<StoredTrade::Schema>, std::less<>> schemas;
};

SchemaPool& schema_pool() {
    static SchemaPool* pool = new SchemaPool; // outlives every record
    return *pool;
}

constexpr std::size_t align8(std::size_t n) {
    // Rounds up to a multiple of 8: 3 gives 8, 8 stays 8, 13 gives 16.
    return (n + 7) & ~std::size_t(7);
}

// Tells whether a value can go into a block. A block holds copied bits, so a nested value would
// leave a pointer there to a Json that may be gone.
bool plain(const Json& value) {
    return !value.is_object() && !value.is_array() && !value.is_binary() && !value.is_discarded();
}

void append_value_text(std::string& out, const TradeValue& v) {
    switch (v.kind()) {
    case TradeValue::Kind::Missing:
    case TradeValue::Kind::Null: out += "null"; break;
    case TradeValue::Kind::Boolean: out += v.boolean() ? "true" : "false"; break;
    case TradeValue::Kind::Integer: out += std::to_string(v.integer()); break;
    case TradeValue::Kind::Unsigned: out += std::to_string(v.unsigned_integer()); break;
    case TradeValue::Kind::Float: out += number_text(v.number()); break;
    case TradeValue::Kind::String: append_json_string(out, v.text()); break;
    case TradeValue::Kind::Nested: out += dump_json(v.json()); break;
    }
}

} // namespace

// The block of a plain record of n members: n kinds, then n 8-byte values
// from the next multiple of 8 (a text's is its offset and length among the
// bytes that follow), then the texts' bytes.
namespace {

// The three parts of a block. With 12 members the kinds take bytes 0 to 11, the values start at 16
// and the texts at 112 (16 + 12 * 8).
struct BlockView {
    const std::uint8_t* kinds;
    const std::uint64_t* values;
    const char* chars;
};

BlockView view_of(const std::byte* block, std::size_t n) {
    BlockView b;
    b.kinds = reinterpret_cast<const std::uint8_t*>(block);
    // The offsets must match the ones adopt_plain writes with; a change to the layout has to be
    // made in both.
    b.values = reinterpret_cast<const std::uint64_t*>(block + align8(n));
    b.chars = reinterpret_cast<const char*>(block + align8(n) + 8 * n);
    return b;
}

} // namespace

StoredTrade::StoredTrade() = default;
StoredTrade::~StoredTrade() = default;
StoredTrade::StoredTrade(StoredTrade&&) noexcept = default;
StoredTrade& StoredTrade::operator=(StoredTrade&&) noexcept = default;

StoredTrade::StoredTrade(const Json& record) {
    bool all_plain = record.is_object() && record.size() <= 0xFFFF;
    // A single nested member is enough to keep the whole record as Json.
    if (all_plain)
        for (auto it = record.begin(); it != record.end() && all_plain; ++it)
            all_plain = plain(it.value());
    if (all_plain) {
        std::vector<std::string> keys;
        std::vector<TradeValue> values;
        keys.reserve(record.size());
        values.reserve(record.size());
        for (auto it = record.begin(); it != record.end(); ++it) {
            keys.push_back(it.key());
            values.push_back(TradeValue::of(it.value()));
        }
        // The values still point into `record`, which is fine because adopt_plain copies the texts
        // before it returns.
        adopt_plain(keys, values);
    }
    // True for a record that is no object, has a nested member or too many members, or found the
    // pool full.
    if (schema_ == nullptr)
        whole_ = std::make_unique<const Json>(record);
}

std::shared_ptr<const StoredTrade> StoredTrade::make(const Json& record) {
    return std::make_shared<const StoredTrade>(record);
}

void StoredTrade::adopt_plain(const std::vector<std::string>& keys,
                              const std::vector<TradeValue>& values) {
    {
        // The lock covers only the search and insertion of the key list; the values are copied
        // after it is released.
        SchemaPool& pool = schema_pool();
        std::lock_guard lock(pool.mutex);
        auto it = pool.schemas.find(keys);
        if (it == pool.schemas.end()) {
            // Returning with schema_ unset is how the callers learn that they have to keep the
            // record as Json. Shapes already in the pool go on being found.
            if (pool.schemas.size() >= kMaxSchemas)
                return; // kept as JSON
            auto schema = std::make_unique<Schema>();
            schema->keys = keys;
            it = pool.schemas.emplace(keys, std::move(schema)).first;
        }
        schema_ = it->second.get();
    }
    const std::size_t n = keys.size();
    std::size_t chars = 0;
    for (const TradeValue& v : values)
        chars += v.is_string() ? v.text().size() : 0;
    const std::size_t size = align8(n) + 8 * n + chars;
    // At least one byte, so a record without members has a block too.
    block_ = std::make_unique<std::byte[]>(std::max<std::size_t>(size, 1));
    auto* kinds = reinterpret_cast<std::uint8_t*>(block_.get());
    auto* slots = reinterpret_cast<std::uint64_t*>(block_.get() + align8(n));
    char* text = reinterpret_cast<char*>(block_.get() + align8(n) + 8 * n);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const TradeValue& v = values[i];
        kinds[i] = static_cast<std::uint8_t>(v.kind());
        std::uint64_t slot = 0;
        if (v.is_string()) {
            const std::string_view s = v.text();
            // An empty text may have a null data pointer, which memcpy must not be given even for
            // zero bytes.
            if (!s.empty())
                std::memcpy(text + at, s.data(), s.size());
            // The offset goes into the upper 32 bits and the length into the lower ones. "EURUSD"
            // stored after four bytes of earlier text has offset 4 and length 6.
            slot = (static_cast<std::uint64_t>(at) << 32) | static_cast<std::uint32_t>(s.size());
            at += s.size();
        } else {
            // The bits of the value are copied whole, whichever kind it has, so both sides need
            // the same size.
            static_assert(sizeof(v.v_) == sizeof(slot));
            std::memcpy(&slot, &v.v_, sizeof slot);
        }
        slots[i] = slot;
    }
}

bool StoredTrade::is_object() const {
    // A record built by the default constructor has neither form and is no object.
    return schema_ != nullptr || (whole_ && whole_->is_object());
}

std::size_t StoredTrade::size() const {
    if (schema_ != nullptr)
        return schema_->keys.size();
    return whole_ && whole_->is_object() ? whole_->size() : 0;
}

// The index is not checked; it has to be below size().
std::string_view StoredTrade::key(std::size_t i) const {
    if (schema_ != nullptr)
        return schema_->keys[i];
    return std::next(whole_->begin(), static_cast<std::ptrdiff_t>(i)).key();
}

TradeValue StoredTrade::value(std::size_t i) const {
    if (schema_ == nullptr)
        return TradeValue::of(*std::next(whole_->begin(), static_cast<std::ptrdiff_t>(i)));
    const BlockView b = view_of(block_.get(), schema_->keys.size());
    TradeValue v;
    v.kind_ = static_cast<TradeValue::Kind>(b.kinds[i]);
    const std::uint64_t slot = b.values[i];
    if (v.kind_ == TradeValue::Kind::String) {
        // Undoes the packing of adopt_plain. The text is a view into this record's block, so it
        // must not be used after the record is gone.
        v.v_.s = b.chars + (slot >> 32);
        v.size_ = static_cast<std::uint32_t>(slot & 0xFFFFFFFFu);
    } else {
        std::memcpy(&v.v_, &slot, sizeof slot);
    }
    return v;
}

TradeValue StoredTrade::find(std::string_view name) const {
    if (schema_ != nullptr) {
        const std::vector<std::string>& keys = schema_->keys;
        // Members are searched in order, comparing lengths first so that memcmp stays within both
        // texts.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].size() == name.size() && std::memcmp(keys[i].data(), name.data(), name.size()) == 0)
                return value(i);
        // An unknown name gives a missing value and no error, which is how callers tell an absent
        // member from a null one.
        return {};
    }
    if (!whole_ || !whole_->is_object())
        return {};
    const auto it = whole_->find(name);
    return it == whole_->end() ? TradeValue() : TradeValue::of(*it);
}

Json StoredTrade::json() const {
    if (schema_ == nullptr)
        return whole_ ? *whole_ : Json();
    Json record = Json::object();
    for (std::size_t i = 0; i < schema_->keys.size(); ++i)
        record[schema_->keys[i]] = value(i).json();
    return record;
}

void StoredTrade::append_text(std::string& out, std::size_t indent) const {
    if (schema_ == nullptr) {
        // Kept as Json, the record is dumped in full and then indented.
        append_indented(out, dump_json(whole_ ? *whole_ : Json()), indent);
        return;
    }
    const std::size_t n = schema_->keys.size();
    if (n == 0) {
        out += "{}";
        return;
    }
    out += '{';
    for (std::size_t i = 0; i < n; ++i) {
        out += i == 0 ? "\n" : ",\n";
        // `indent` is the depth of the record itself. With 4, members get 8 blanks and the closing
        // brace 4; the opening brace gets none, as it goes wherever `out` ends.
        out.append(indent + 4, ' ');
        append_json_string(out, schema_->keys[i]);
        out += ": ";
        append_value_text(out, value(i));
    }
    out += '\n';
    out.append(indent, ' ');
    out += '}';
}

// ---- building --------------------------------------------------------------------

struct StoredTrade::Builder::Member {
    std::string key;
    // For a text only the kind is set here. A pointer to `text` could go stale when the vector
    // grows and moves its members, so finish() fills it in.
    TradeValue value;    // a plain value; a text's bytes are in `text`
    std::string text;
    Json nested;
    bool is_nested = false;
};

StoredTrade::Builder::Builder() : members_(std::make_unique<std::vector<Member>>()) {
    members_->reserve(16);
}
// Defined here because destroying the vector needs the full definition of Member.
StoredTrade::Builder::~Builder() = default;

StoredTrade::Builder::Member& StoredTrade::Builder::slot(std::string_view key) {
    for (Member& m : *members_)
        if (m.key == key) {
            // A key added twice keeps its first position and takes the last value. What a former
            // text or nested value left behind is cleared for the new one.
            m.is_nested = false;
            m.nested = Json();
            m.text.clear();
            return m;
        }
    // The reference holds only until the next member is added, since the vector may then move.
    Member& m = members_->emplace_back();
    m.key = std::string(key);
    return m;
}

void StoredTrade::Builder::add_null(std::string_view key) {
    // The temporary Json is gone after this line. That is harmless for null, booleans and numbers,
    // whose value TradeValue copies.
    slot(key).value = TradeValue::of(Json(nullptr));
}

void StoredTrade::Builder::add_boolean(std::string_view key, bool v) {
    slot(key).value = TradeValue::of(Json(v));
}

void StoredTrade::Builder::add_integer(std::string_view key, std::int64_t v) {
    slot(key).value = TradeValue::of(Json(v));
}

void StoredTrade::Builder::add_unsigned(std::string_view key, std::uint64_t v) {
    slot(key).value = TradeValue::of(Json(v));
}

void StoredTrade::Builder::add_float(std::string_view key, double v) {
    slot(key).value = TradeValue::of(Json(v));
}

void StoredTrade::Builder::add_string(std::string_view key, std::string_view v) {
    Member& m = slot(key);
    // Copies the bytes, so the caller's text may go away right after the call.
    m.text = std::string(v);
    m.value = TradeValue();
    m.value.kind_ = TradeValue::Kind::String;
}

void StoredTrade::Builder::add_json(std::string_view key, Json v) {
    // Texts take the other path: TradeValue::of would point into `v`, which ends with this call.
    if (plain(v) && !v.is_string()) {
        slot(key).value = TradeValue::of(v);
        return;
    }
    if (v.is_string()) {
        add_string(key, v.get_ref<const std::string&>());
        return;
    }
    Member& m = slot(key);
    m.nested = std::move(v);
    m.is_nested = true;
}

std::shared_ptr<const StoredTrade> StoredTrade::Builder::finish() {
    auto record = std::make_shared<StoredTrade>();
    bool all_plain = members_->size() <= 0xFFFF;
    for (const Member& m : *members_)
        all_plain = all_plain && !m.is_nested;
    if (all_plain) {
        std::vector<std::string> keys;
        std::vector<TradeValue> values;
        keys.reserve(members_->size());
        values.reserve(members_->size());
        for (Member& m : *members_) {
            keys.push_back(m.key);
            TradeValue v = m.value;
            if (v.is_string()) {
                // From here on the vector no longer grows, so pointing at the member's own text is
                // sound until adopt_plain has copied it.
                v.v_.s = m.text.data();
                v.size_ = static_cast<std::uint32_t>(m.text.size());
            }
            values.push_back(v);
        }
        record->adopt_plain(keys, values);
    }
    // Reached with a nested member, too many members or a full pool. Keys and texts are still in
    // the members, because the attempt above only copied them.
    if (record->schema_ == nullptr) {
        Json whole = Json::object();
        // is_nested is asked first, as a member that was added again may still hold an earlier
        // plain value. Texts and nested values are moved out, which the clear() below allows.
        for (Member& m : *members_)
            whole[m.key] = m.is_nested ? std::move(m.nested)
                           : m.value.is_string() ? Json(std::move(m.text))
                                                 : m.value.json();
        record->whole_ = std::make_unique<const Json>(std::move(whole));
    }
    // Leaves the builder empty and ready for another record.
    members_->clear();
    return record;
}

StoredCopies::StoredCopies(std::span<const Json* const> json) {
    records.reserve(json.size());
    for (const Json* r : json)
        records.emplace_back(r != nullptr ? *r : Json());
    pointers.reserve(records.size());
    // Addresses are taken only once records is complete. They point into this object and last no
    // longer than it does; a null entry stays null.
    for (std::size_t i = 0; i < json.size(); ++i)
        pointers.push_back(json[i] != nullptr ? &records[i] : nullptr);
}

} // namespace kavro
