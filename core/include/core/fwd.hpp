#pragma once
// Forward declarations of the core kit. Include this where a reference, a
// pointer or a declared return type is all a header needs.

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace zelto {

template <class T>
class Result;
struct Failure;

class Clock;
class SystemClock;
class ManualClock;
class VirtualTime;

class Runtime;
class TaskHandle;
class AsyncEvent;
class AsyncMutex;
class ServiceRegistry;

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

}  // namespace zelto

namespace zelto::http {
class Client;
struct Request;
struct Response;
struct ClientOptions;
}  // namespace zelto::http

namespace zelto::log {
class Logger;
}  // namespace zelto::log
