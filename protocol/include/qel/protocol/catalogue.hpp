// The schema catalogue of the REST interface: one entry per record (request
// bodies, queries, replies, the error reply and the error-code enumeration),
// each the record's name and an OpenAPI schema that describes it. Nothing at
// run time consults it; it is the documented contract of the interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/protocol/catalogue_schema.hpp"

namespace qel::protocol::catalogue {

struct CatalogueEntry {
  std::string name;
  ApiSchema schema;
};

// The record names in catalogue order.
std::vector<std::string_view> record_names();

// A freshly built entry for the record of that name; none for an unknown name.
std::optional<CatalogueEntry> record_schema(std::string_view record_name);

// The record's field names in declaration order (the order of its required
// list); empty for the enumeration and for an unknown name.
std::vector<std::string_view> field_names(std::string_view record_name);

// Every entry, freshly built, in catalogue order.
std::vector<CatalogueEntry> record_schemas();

// One line per entry in catalogue order: the name, a tab, the schema's
// compact JSON form and a line feed.
std::string dump_catalogue();

}  // namespace qel::protocol::catalogue
