#include "engine/http/errors.h"

namespace pelmora::engine::http {

HttpError::HttpError(ErrorKind kind, const std::string& message, std::optional<Response> head)
    : Error(message), kind_(kind), head_(std::move(head)) {}
HttpError::~HttpError() = default;

}  // namespace pelmora::engine::http
