// A piece of work handed to another thread: a callable that may own move-only things (a bus
// message, an interface reference), which std::function cannot hold. A task that is never run
// still gives back what it owns when it is destroyed.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace dbus {

class Task {
  public:
    Task() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& f) : body_(std::make_unique<Body<std::decay_t<F>>>(std::forward<F>(f))) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    explicit operator bool() const { return body_ != nullptr; }
    void operator()() { body_->Run(); }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void Run() = 0;
    };
    template <class F>
    struct Body final : Base {
        explicit Body(F&& f) : f(std::move(f)) {}
        explicit Body(const F& f) : f(f) {}
        void Run() override { f(); }
        F f;
    };
    std::unique_ptr<Base> body_;
};

}  // namespace dbus
