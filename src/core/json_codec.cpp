// The one compiled copy of the commonest member codecs (see TELVO_JSON_COMMON_CODECS).
#include "core/json_codec.hpp"

namespace telvo::json {

TELVO_JSON_COMMON_CODECS()

}  // namespace telvo::json
