// The JSON serializer template over RapidJSON: one list of member definitions per structure both
// writes the structure as a JSON object and reads it back, depending on the direction flag.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "marlo/records_fwd.h"
#include "marlo/serializer_writer.h"

namespace rapid_serialize {

// Reading accepts the bare literals NaN, Inf and Infinity (with an optional minus), reads numbers
// correctly rounded, and parses without recursion so that deeply nested input cannot exhaust the
// stack.
inline constexpr unsigned kParseFlags = rapidjson::kParseNanAndInfFlag |
                                        rapidjson::kParseFullPrecisionFlag |
                                        rapidjson::kParseIterativeFlag;

inline constexpr char kStringMismatch[] = "type dismatch, expected: string";
inline constexpr char kBooleanMismatch[] = "type dismatch, expected: boolean";
inline constexpr char kNumberMismatch[] = "type dismatch, expected: number";
inline constexpr char kEnumMatchFailed[] = "enum match failed";

// Bytes of the buffer inside every serializer that an owned document takes its memory from
// first: enough for the largest entity record (55 members) with its texts, so rendering one
// allocates nothing on the heap. Larger documents continue in heap chunks of kPoolChunkSize.
inline constexpr size_t kPoolBufferSize = 4096;
inline constexpr size_t kPoolChunkSize = 64 * 1024;

namespace detail {

// Views never carry a null pointer: RapidJSON refuses one even for the empty text.
inline std::string_view TextView(const char* text) {
  return std::string_view(text == nullptr ? "" : text);
}
inline std::string_view TextView(const std::string& text) { return text; }

// An enum table is a map from value to text, or an object that hands such a map out through
// Entries().
template <typename Table, typename = void>
struct HasEntries : std::false_type {};
template <typename Table>
struct HasEntries<Table, std::void_t<decltype(std::declval<const Table&>().Entries())>>
    : std::true_type {};

template <typename Table>
const auto& EntriesOf(const Table& table) {
  if constexpr (HasEntries<Table>::value) {
    return table.Entries();
  } else {
    return table;
  }
}

// Text of `value` in `table`, or the empty text when the table has no entry for it. The table
// is only searched.
template <typename Map, typename E>
std::string_view EnumText(const Map& entries, const E& value) {
  auto it = entries.find(value);
  return it == entries.end() ? std::string_view("") : TextView(it->second);
}

// The entry of the lowest value whose text equals `text` exactly; null when there is none.
template <typename Map>
const typename Map::value_type* EnumEntry(const Map& entries, std::string_view text) {
  for (const auto& entry : entries) {
    if (TextView(entry.second) == text) return &entry;
  }
  return nullptr;
}

}  // namespace detail

// Base of every concrete serializer. `Derived` supplies DefineStruct(T&) for each structure it
// handles (a list of AddItem / AddItemEnum calls) and, for enums written as text, a free function
// DefineEnum(Derived*, const E&) returning the enum's table (found by argument-dependent lookup).
// A derived class may add Process overloads of its own; it then brings the base's in with
// `using Serializer::Process;`. All conversions dispatch through the derived class.
template <typename Derived>
class Serializer {
  // Memory of the owned document, declared first so that it outlives the document. The
  // document's first pool chunk is pool_buffer_; further chunks come from base_allocator_.
  alignas(std::max_align_t) unsigned char pool_buffer_[kPoolBufferSize];
  rapidjson::CrtAllocator base_allocator_;
  rapidjson::MemoryPoolAllocator<> pool_{pool_buffer_, sizeof pool_buffer_, kPoolChunkSize,
                                         &base_allocator_};
  rapidjson::Document owned_document_{&pool_};

 public:
  using Document = rapidjson::Document;
  using Value = rapidjson::Value;

  // A serializer with a fresh document of its own (null until something is written or parsed).
  // The document lives inside the serializer and draws its memory from pool_buffer_ first.
  Serializer() : owns_document(true), document(&owned_document_) {}
  // A serializer over a document owned by the caller, which must outlive it.
  explicit Serializer(Document* borrowed) : owns_document(false), document(borrowed) {}

  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  virtual ~Serializer() = default;

  // Writes `value` as the document's one object: whatever the document held is replaced by an
  // empty object first. Saving never changes `value`.
  template <typename T>
  void SaveStruct(const T& value) {
    saving = true;
    CurrentValueScope scope(this, document);
    document->SetObject();
    // Nothing refers to the replaced value any more, so an owned document's memory starts over.
    if (owns_document) pool_.Clear();
    Self().DefineStruct(const_cast<T&>(value));
  }

  // Reads the document's object into `value`; afterwards `failed` tells whether some member
  // could not be read.
  template <typename T>
  void LoadStruct(T& value) {
    saving = false;
    failed = false;
    CurrentValueScope scope(this, document);
    Self().DefineStruct(value);
  }

  // Parses UTF-8 JSON text into the document. A leading byte-order mark is skipped and the text
  // ends at its first NUL byte. On a syntax error (also a second value after the first) the
  // document keeps its value and records the error code and byte offset; nothing is thrown.
  // Returns whether the text parsed.
  bool ParseText(std::string_view text) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      stream.Take();
      stream.Take();
      stream.Take();
    }
    document->ParseStream<kParseFlags, rapidjson::UTF8<>>(stream);
    return !document->HasParseError();
  }

  // Writes the whole document (not only the current value) as compact JSON into `*out`,
  // replacing its content (see WriteCompact).
  bool ToString(std::string* out) const {
    WriteCompact(*document, out);
    return true;
  }

  // One member definition. Saving appends `key: member` to the current object (a key defined
  // twice is written twice). Loading reads the first member named `key`: an absent member (or a
  // current value that is not an object) leaves `member` unchanged; a JSON null raises `failed`
  // and leaves it unchanged; otherwise the member's kind decides (see Process). A computed value
  // may be passed as a temporary when saving.
  // The key is NUL-terminated text in any storage (a literal, a std::string's c_str(), a local
  // array): it is copied into the document, so it need not outlive the call.
  template <typename T, typename Key>
  void AddItem(T&& member, Key&& key) {
    static_assert(!std::is_const_v<std::remove_reference_t<T>>,
                  "members are defined through non-const references");
    static_assert(std::is_convertible_v<Key&&, const char*>, "keys are NUL-terminated text");
    if (saving) {
      SaveMember(key, [&](Value& json) { Self().Process(member, json); });
      return;
    }
    Value* json = MemberToLoad(key);
    if (json != nullptr && Self().Process(member, *json)) failed = true;
  }

  // An enum member written as the text of `table` (taken by value; the caller's table is never
  // changed): a map from value to text, given as a braced list or a map, or a table object with
  // Entries(). A value missing from the table is written as the empty text. Loading takes the
  // entry of the lowest value whose text equals the member's text; a text found in no entry
  // raises "enum match failed", a member that is not a string the string mismatch.
  // The key is copied, as for AddItem.
  template <typename E, typename Key, typename Table = std::map<E, const char*>>
  void AddItemEnum(E& member, Key&& key, Table table) {
    static_assert(std::is_convertible_v<Key&&, const char*>, "keys are NUL-terminated text");
    const auto& entries = detail::EntriesOf(table);
    if (saving) {
      std::string_view text = detail::EnumText(entries, member);
      SaveMember(key, [&](Value& json) {
        json.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), Allocator());
      });
      return;
    }
    Value* json = MemberToLoad(key);
    if (json == nullptr) return;
    std::string text;
    Self().Process(text, *json);
    const auto* entry = detail::EnumEntry(entries, text);
    if (entry == nullptr) throw std::invalid_argument(kEnumMatchFailed);
    member = entry->first;
  }

  // Process converts one value between C++ and JSON in the current direction. Each returns true
  // when a read failed softly (the caller raises `failed`); saving always returns false.

  bool Process(std::string& value, Value& json) {
    if (saving) {
      if (value.size() > std::numeric_limits<rapidjson::SizeType>::max()) {
        throw std::length_error("string too long for a JSON document");
      }
      json.SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), Allocator());
      return false;
    }
    if (!json.IsString()) throw std::invalid_argument(kStringMismatch);
    value.assign(json.GetString());  // up to the first NUL byte
    return false;
  }

  bool Process(bool& value, Value& json) {
    if (saving) {
      json.SetBool(value);
      return false;
    }
    if (!json.IsBool()) throw std::invalid_argument(kBooleanMismatch);
    value = json.GetBool();
    return false;
  }

  // Any JSON number within the 32-bit range is read, a fraction truncated towards zero. A number
  // out of range (or NaN, or infinite) is a failed read, like a non-number: the member keeps its
  // value rather than being wrapped or clamped.
  bool Process(int32_t& value, Value& json) {
    if (saving) {
      json.SetInt(value);
      return false;
    }
    if (json.IsInt()) {
      value = json.GetInt();
      return false;
    }
    if (json.IsDouble()) {
      double number = json.GetDouble();
      if (number > -2147483649.0 && number < 2147483648.0) {
        value = static_cast<int32_t>(number);
        return false;
      }
    }
    return true;
  }

  bool Process(int64_t& value, Value& json) {
    if (saving) {
      json.SetInt64(value);
      return false;
    }
    if (!json.IsInt64()) throw std::invalid_argument(kNumberMismatch);
    value = json.GetInt64();
    return false;
  }

  // A JSON double as is, an integer within 32 bits converted; anything else gives NaN.
  bool Process(double& value, Value& json) {
    if (saving) {
      json.SetDouble(value);
      return false;
    }
    if (json.IsDouble()) {
      value = json.GetDouble();
    } else if (json.IsInt()) {
      value = json.GetInt();
    } else {
      value = std::numeric_limits<double>::quiet_NaN();
    }
    return false;
  }

  bool Process(float& value, Value& json) {
    double wide = value;
    Process(wide, json);
    if (!saving) value = static_cast<float>(wide);
    return false;
  }

  // An enum written as text through the derived serializer's DefineEnum table. Loading an
  // unknown text leaves the value unchanged; a value that is not a string is a failed read.
  template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
  bool Process(E& value, Value& json) {
    // The table may be handed out by value; keep it alive while its entries are read.
    const auto& table = DefineEnum(&Self(), static_cast<const E&>(value));
    const auto& entries = detail::EntriesOf(table);
    if (saving) {
      std::string_view text = detail::EnumText(entries, value);
      json.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), Allocator());
      return false;
    }
    if (!json.IsString()) return true;
    const auto* entry =
        detail::EnumEntry(entries, std::string_view(json.GetString(), json.GetStringLength()));
    if (entry != nullptr) value = entry->first;
    return false;
  }

  // A nested structure, through the derived serializer's DefineStruct. Reading a value that is
  // not an object finds every member absent. The result tells whether the nested read failed; a
  // failure recorded before the nested read stays recorded.
  template <typename T, std::enable_if_t<std::is_class_v<T>, int> = 0>
  bool Process(T& value, Value& json) {
    CurrentValueScope scope(this, &json);
    if (saving) {
      json.SetObject();
      Self().DefineStruct(value);
      return false;
    }
    const bool failed_before = failed;
    failed = false;
    try {
      Self().DefineStruct(value);
    } catch (...) {
      failed = failed || failed_before;
      throw;
    }
    const bool nested_failed = failed;
    failed = failed_before || nested_failed;
    return nested_failed;
  }

  // A store node as its live record. A node without a live record is written as null. Reading
  // builds a new zero-initialised record, which becomes the live record unless its read failed.
  template <typename T>
  bool Process(marlo::ContentNode<T>& node, Value& json) {
    if (saving) {
      if (!node.record) {
        json.SetNull();
        return false;
      }
      return Self().Process(const_cast<T&>(*node.record), json);
    }
    auto record = std::make_shared<T>();
    if (Self().Process(*record, json)) return true;
    node.record = std::move(record);
    return false;
  }

  // A shared pointer as the value it points to; an empty pointer is written as null. Reading
  // fills the pointed-to value, creating it when the pointer is empty (a pointer to const gets a
  // fresh value, kept only when its read succeeded).
  template <typename T>
  bool Process(std::shared_ptr<T>& pointer, Value& json) {
    using Plain = std::remove_const_t<T>;
    if (saving) {
      if (!pointer) {
        json.SetNull();
        return false;
      }
      return Self().Process(const_cast<Plain&>(*pointer), json);
    }
    if constexpr (std::is_const_v<T>) {
      auto fresh = std::make_shared<Plain>();
      if (Self().Process(*fresh, json)) return true;
      pointer = std::move(fresh);
      return false;
    } else {
      if (!pointer) pointer = std::make_shared<Plain>();
      return Self().Process(*pointer, json);
    }
  }

  // A map with text keys as a JSON object, one member per entry in key order. Reading makes
  // every member the entry of its name (created when missing); a non-null value is read by the
  // value's rule and an entry whose read failed is erased. A value that is not an object is a
  // failed read.
  template <typename V, typename Compare, typename Alloc>
  bool Process(std::map<std::string, V, Compare, Alloc>& map, Value& json) {
    if (saving) {
      json.SetObject();
      for (auto& [key, item] : map) {
        Value item_json;
        Self().Process(item, item_json);
        json.AddMember(Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), Allocator()),
                       item_json, Allocator());
      }
      return false;
    }
    if (!json.IsObject()) return true;
    for (auto member = json.MemberBegin(); member != json.MemberEnd(); ++member) {
      auto entry = map.try_emplace(
          std::string(member->name.GetString(), member->name.GetStringLength())).first;
      if (member->value.IsNull()) continue;
      if (Self().Process(entry->second, member->value)) map.erase(entry);
    }
    return false;
  }

  template <typename T, typename Alloc>
  bool Process(std::vector<T, Alloc>& sequence, Value& json) {
    return Self().ProcessSeq(sequence, json);
  }

  template <typename T, typename Compare, typename Alloc>
  bool Process(std::set<T, Compare, Alloc>& sequence, Value& json) {
    return Self().ProcessSeq(sequence, json);
  }

  // A vector as a JSON array, one element per item in order. Reading resizes the vector to the
  // array's length and reads each element; the read fails when an element's read fails or when
  // the value is not an array (the vector is then left unchanged).
  template <typename T, typename Alloc>
  bool ProcessSeq(std::vector<T, Alloc>& sequence, Value& json) {
    if (saving) {
      json.SetArray();
      json.Reserve(static_cast<rapidjson::SizeType>(sequence.size()), Allocator());
      for (auto& item : sequence) {
        Value item_json;
        Self().Process(item, item_json);
        json.PushBack(item_json, Allocator());
      }
      return false;
    }
    if (!json.IsArray()) return true;
    sequence.resize(json.Size());
    bool any_failed = false;
    for (rapidjson::SizeType i = 0; i < json.Size(); ++i) {
      if (Self().Process(sequence[i], json[i])) any_failed = true;
    }
    return any_failed;
  }

  // A set as a JSON array in the set's order. Reading replaces the content with the elements
  // that were read; an element whose read failed is left out and fails the read.
  template <typename T, typename Compare, typename Alloc>
  bool ProcessSeq(std::set<T, Compare, Alloc>& sequence, Value& json) {
    if (saving) {
      json.SetArray();
      json.Reserve(static_cast<rapidjson::SizeType>(sequence.size()), Allocator());
      for (const auto& item : sequence) {
        Value item_json;
        Self().Process(const_cast<T&>(item), item_json);
        json.PushBack(item_json, Allocator());
      }
      return false;
    }
    if (!json.IsArray()) return true;
    sequence.clear();
    bool any_failed = false;
    for (auto& item_json : json.GetArray()) {
      T item{};
      if (Self().Process(item, item_json)) {
        any_failed = true;
      } else {
        sequence.insert(std::move(item));
      }
    }
    return any_failed;
  }

  // Owned documents live and die with the serializer; borrowed ones are left alone.
  bool owns_document;
  // The whole JSON tree; every key and every string written is copied into its memory pool.
  Document* document;
  // The value member definitions write into or read from; null between uses.
  Value* current_value = nullptr;
  // true: structure to JSON; false: JSON to structure.
  bool saving = true;
  // Raised by a soft failure while loading; never lowered while saving.
  bool failed = false;

 protected:
  Derived& Self() { return static_cast<Derived&>(*this); }
  Document::AllocatorType& Allocator() { return document->GetAllocator(); }

 private:
  // Points current_value at another value and puts the old one back on every exit.
  class CurrentValueScope {
   public:
    CurrentValueScope(Serializer* owner, Value* value)
        : owner_(owner), saved_(owner->current_value) {
      owner_->current_value = value;
    }
    ~CurrentValueScope() { owner_->current_value = saved_; }
    CurrentValueScope(const CurrentValueScope&) = delete;
    CurrentValueScope& operator=(const CurrentValueScope&) = delete;

   private:
    Serializer* owner_;
    Value* saved_;
  };

  // Appends `key` with the value `fill(json)` writes to the current object. The key is copied
  // first: by the time AddMember moves it into the object its bytes have settled in memory,
  // which copies faster than bytes stored just before.
  template <typename Fill>
  void SaveMember(const char* key, Fill&& fill) {
    Value name = KeyOf(key);
    Value json;
    fill(json);
    if (current_value == nullptr || !current_value->IsObject()) RefuseMemberOutsideObject();
    current_value->AddMember(name, json, Allocator());
  }

  [[noreturn]] static void RefuseMemberOutsideObject() {
    throw std::logic_error("serializer: members are written into a JSON object");
  }

  // The key as a JSON string copied into the document's pool, up to its first NUL byte.
  Value KeyOf(const char* key) {
    const auto length = static_cast<rapidjson::SizeType>(std::strlen(key));
    return Value(key, length, Allocator());
  }

  // The value to read for `key`, or null when there is nothing to read. A JSON null is a failed
  // read.
  Value* MemberToLoad(const char* key) {
    if (current_value == nullptr || !current_value->IsObject()) return nullptr;
    auto member = current_value->FindMember(key);
    if (member == current_value->MemberEnd()) return nullptr;
    if (member->value.IsNull()) {
      failed = true;
      return nullptr;
    }
    return &member->value;
  }
};

}  // namespace rapid_serialize
