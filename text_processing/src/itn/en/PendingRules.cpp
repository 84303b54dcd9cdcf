// Rules whose readers are not written yet: each declines every span, so the cascades go on to the next
// rule exactly as they will when the reader has nothing to say.
#include "itn/en/Rules.hpp"

namespace tp::itn::en {

namespace word { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace time { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace date { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace money { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace measure { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace decimal { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace telephone { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace electronic { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
namespace fraction { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }

}  // namespace tp::itn::en
