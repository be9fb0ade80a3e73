#pragma once
// Status texts of HTTP answers as the model-service client reports them.

#include <optional>
#include <string>
#include <string_view>

namespace model_kit {

// The standard reason phrase of an HTTP status number, if it has one.
std::optional<std::string_view> reason_phrase(long status);

// "NNN Reason", or "NNN <unknown status code>" for a number without a standard phrase.
std::string status_text(long status);

}  // namespace model_kit
