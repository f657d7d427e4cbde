// Differences of the web GUI's state document: the paths of its leaves, the leaves that are new
// or changed against the document last sent on a connection, and the message text around them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

namespace BexaSdk2 {

using WebDocument = rapidjson::Document;
using WebValue = rapidjson::Value;
using WebPointer = rapidjson::Pointer;

// Appends to `out` the path of every leaf under `value` (a string, number, boolean or null; an
// empty object or array has none), depth first in document order. `path` is the path of
// `value`. Object members become member steps whatever their names look like, array elements
// index steps.
void GetPath(const WebValue& value, const WebPointer& path, std::vector<WebPointer>& out);

// Adds to `diff` every leaf of `current` that is new or changed against `previous`: a string,
// integer or boolean whose previous value is absent, of another kind or different; a double
// whose previous value is absent, not a number, or differs by 1e-6 or more (NaN always counts);
// never a null. Leaves that `current` lacks are not reported. Missing objects and arrays of
// `diff` are created on the way, arrays padded with null.
void MergeDiff(const WebDocument& previous, const WebDocument& current, WebDocument& diff);

// Compact JSON text of `value`. JSON has no form for NaN or the infinities: they are written as
// null, so the text always parses.
std::string ToString(const WebValue& value);

// The message sent to the browser: {"aid":"rtn_data","data":[diff]} as compact text.
std::string DiffMessage(const WebValue& diff);

// The state document last sent on each connection, by connection id. A connection that has
// been sent nothing (or whose entry was removed when it closed) starts from an empty document.
class WebLastDocs {
 public:
  // The message for `current` on the connection, or "" when nothing is to be sent. When a
  // message is returned, a copy of `current` becomes the connection's document; otherwise the
  // stored document stays as it was.
  std::string Diff(const std::string& connection_id, const WebDocument& current);
  // Forgets the connection's document.
  void Remove(const std::string& connection_id) { m_docs.erase(connection_id); }
  size_t Size() const { return m_docs.size(); }

 private:
  std::map<std::string, WebDocument> m_docs;
};

}  // namespace BexaSdk2
