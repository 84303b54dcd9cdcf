#pragma once
// The English spoken-to-written rules that the drivers try. Each takes one span and returns its written
// form or nothing; none keeps state or fails.
#include <optional>
#include <string>
#include <string_view>

namespace tp::itn::en {

using Rule = std::optional<std::string> (*)(std::string_view span);

namespace word { std::optional<std::string> parse(std::string_view span); }
namespace time { std::optional<std::string> parse(std::string_view span); }
namespace date { std::optional<std::string> parse(std::string_view span); }
namespace money { std::optional<std::string> parse(std::string_view span); }
namespace measure { std::optional<std::string> parse(std::string_view span); }
namespace decimal { std::optional<std::string> parse(std::string_view span); }
namespace telephone { std::optional<std::string> parse(std::string_view span); }
namespace electronic { std::optional<std::string> parse(std::string_view span); }
namespace fraction { std::optional<std::string> parse(std::string_view span); }

}  // namespace tp::itn::en
