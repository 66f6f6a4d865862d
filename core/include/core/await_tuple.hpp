#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelto {

/// The completion token of an awaited operation whose expected endings (a
/// closed socket, end of stream, a cancelled wait) come back as values.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace zelto
