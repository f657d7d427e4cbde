// Leaf-by-leaf comparison of two state documents and the JSON text of the resulting message;
// non-finite numbers leave as null so that every message is valid JSON.
#include "web_gui/web_diff.h"

#include <cmath>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/common.h"

namespace BexaSdk2 {

namespace {

// The member of `object` named `name`, or null. `hint` is the member's position in the other
// document: documents built one after another list their members in the same order, so the
// member is usually found there at once.
const WebValue* FindMember(const WebValue& object, const WebValue& name, rapidjson::SizeType hint) {
  if (hint < object.MemberCount()) {
    const auto& candidate = object.MemberBegin()[hint];
    if (candidate.name == name) return &candidate.value;
  }
  auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

// The value that a step into `parent` of the previous document finds, or null when the walk
// ends there: a member step finds the member of its name in an object; an index step the
// element of its index in an array, or the member named by the index's decimal text in an
// object.
const WebValue* MemberStep(const WebValue* parent, const WebValue& name,
                           rapidjson::SizeType position) {
  if (parent == nullptr || !parent->IsObject()) return nullptr;
  return FindMember(*parent, name, position);
}

const WebValue* IndexStep(const WebValue* parent, rapidjson::SizeType index) {
  if (parent == nullptr) return nullptr;
  if (parent->IsArray()) return index < parent->Size() ? &(*parent)[index] : nullptr;
  if (parent->IsObject()) {
    std::string text = std::to_string(index);
    return FindMember(*parent, WebValue(rapidjson::StringRef(text.data(), text.size())), index);
  }
  return nullptr;
}

bool IsInteger(const WebValue& value) { return value.IsNumber() && !value.IsDouble(); }

bool SameInteger(const WebValue& a, const WebValue& b) {
  if (a.IsInt64() && b.IsInt64()) return a.GetInt64() == b.GetInt64();
  if (a.IsUint64() && b.IsUint64()) return a.GetUint64() == b.GetUint64();
  return false;
}

// Whether the leaf `current` is to be reported against `previous` (null: absent).
bool Reported(const WebValue& current, const WebValue* previous) {
  if (current.IsNull()) return false;
  if (previous == nullptr) return true;
  if (current.IsString()) {
    return !previous->IsString() ||
           previous->GetStringLength() != current.GetStringLength() ||
           std::memcmp(previous->GetString(), current.GetString(), current.GetStringLength()) != 0;
  }
  if (current.IsDouble()) {
    return !previous->IsNumber() || !DoubleEqual(previous->GetDouble(), current.GetDouble());
  }
  if (current.IsNumber()) return !IsInteger(*previous) || !SameInteger(*previous, current);
  if (current.IsBool()) return !previous->IsBool() || previous->GetBool() != current.GetBool();
  return true;
}

// RapidJSON's compact writer, except that a double without a JSON form is written as null.
class FiniteWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  using Writer::Writer;

  bool Double(double value) {
    if (!std::isfinite(value)) return Null();
    return Writer::Double(value);
  }
};

}  // namespace

void GetPath(const WebValue& value, const WebPointer& path, std::vector<WebPointer>& out) {
  if (value.IsObject()) {
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
      GetPath(member->value, path.Append(member->name.GetString(), member->name.GetStringLength()),
              out);
    }
  } else if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      GetPath(value[i], path.Append(i), out);
    }
  } else {
    out.push_back(path);
  }
}

namespace {

// The reported leaves under `current` as a value of `allocator`, null when none is reported.
// `previous` is the value at the same path in the previous document (null: absent). Objects
// keep the order of their reported members; arrays hold null at unreported indices below the
// last reported one.
WebValue DiffOf(const WebValue& current, const WebValue* previous,
                WebDocument::AllocatorType& allocator) {
  WebValue out;
  if (current.IsObject()) {
    rapidjson::SizeType position = 0;
    for (auto member = current.MemberBegin(); member != current.MemberEnd(); ++member, ++position) {
      WebValue child =
          DiffOf(member->value, MemberStep(previous, member->name, position), allocator);
      if (child.IsNull()) continue;
      if (!out.IsObject()) out.SetObject();
      out.AddMember(WebValue(member->name, allocator), child, allocator);
    }
  } else if (current.IsArray()) {
    for (rapidjson::SizeType i = 0; i < current.Size(); ++i) {
      WebValue child = DiffOf(current[i], IndexStep(previous, i), allocator);
      if (child.IsNull()) continue;
      if (!out.IsArray()) out.SetArray();
      while (out.Size() < i) out.PushBack(WebValue(), allocator);
      out.PushBack(child, allocator);
    }
  } else if (Reported(current, previous)) {
    out.CopyFrom(current, allocator);
  }
  return out;
}

}  // namespace

void MergeDiff(const WebDocument& previous, const WebDocument& current, WebDocument& diff) {
  WebValue reported = DiffOf(current, &previous, diff.GetAllocator());
  if (reported.IsNull()) return;
  // The reported leaves join what the diff already holds.
  if (diff.IsNull()) {
    static_cast<WebValue&>(diff).Swap(reported);
    return;
  }
  std::vector<WebPointer> paths;
  GetPath(reported, WebPointer(), paths);
  for (const WebPointer& path : paths) {
    const WebValue* leaf = path.Get(reported);
    if (leaf == nullptr || leaf->IsNull()) continue;
    path.Create(diff, diff.GetAllocator()).CopyFrom(*leaf, diff.GetAllocator());
  }
}

std::string ToString(const WebValue& value) {
  rapidjson::StringBuffer buffer;
  FiniteWriter writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string DiffMessage(const WebValue& diff) {
  WebDocument message(rapidjson::kObjectType);
  auto& allocator = message.GetAllocator();
  WebValue data(rapidjson::kArrayType);
  data.PushBack(WebValue(diff, allocator), allocator);
  message.AddMember("aid", "rtn_data", allocator);
  message.AddMember("data", data, allocator);
  return ToString(message);
}

std::string WebLastDocs::Diff(const std::string& connection_id, const WebDocument& current) {
  WebDocument& previous = m_docs[connection_id];
  WebDocument diff;
  MergeDiff(previous, current, diff);
  if (diff.IsNull()) return std::string();
  std::string message = DiffMessage(diff);
  WebDocument copy;
  copy.CopyFrom(current, copy.GetAllocator());
  previous.Swap(copy);
  return message;
}

}  // namespace BexaSdk2
