// The qel:// resources: their descriptors and the reading of one URI.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mcp_core/core.hpp"
#include "qel/protocol/uuid.hpp"

namespace qel::core {

struct ResourceDescriptor {
  std::string_view uri;
  std::string_view name;
  std::string_view description;
  std::string_view mime_type;
};

// Note, board and search, in that order.
std::vector<ResourceDescriptor> resource_templates();
// {"resources":[{"uri":...,"name":...,"description":...,"mimeType":...},...]}
std::string resources_list_json();

struct ResourceContents {
  std::string uri;   // as requested
  std::string text;  // the record as pretty JSON, members in declared order
};
// {"contents":[{"uri":...,"mimeType":"application/json","text":...}]}
std::string resource_contents_json(const ResourceContents& contents);

// Reads one "qel://note/", "qel://board/" or "qel://search?q=" URI.
asio::awaitable<Result<ResourceContents>> resolve_resource(const ToolServer& server, std::string uri);

// The UUID in one of its four accepted forms, or InvalidArgument with
// "invalid UUID: " followed by the text.
Result<Uuid> parse_uuid_arg(std::string_view text);

}  // namespace qel::core
