// The gate between an OBEX server's open and close and its callbacks.
//
// A server opens and closes on the service's thread; the engine's callbacks and the user's late
// answers run on the BTU task, outside the engine's lock, and read the registration and the
// sessions. The gate makes them exclusive: a callback waits while the server is opened or
// closed, and opening or closing waits for a callback under way, so that a close never takes a
// session from under a callback. A callback inside a callback (an answer given at once) is
// already in, and a close made by a callback itself (on its own thread) does not wait for it.
// Nothing is called under the gate's mutex.
//
// One gate per server: the servers that share callbacks (two flavours, two channels) share it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

class ObexCallbackGate {
  public:
    void Enter();
    void Leave();

    // Runs `change` with no callback running and none let in until it ends.
    template <class Change>
    void Exclusive(Change&& change) {
        BeginChange();
        std::forward<Change>(change)();
        EndChange();
    }

    // A callback's stay in the gate, for one scope.
    class Inside {
      public:
        explicit Inside(ObexCallbackGate& gate) : gate_(gate) { gate_.Enter(); }
        ~Inside() { gate_.Leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

      private:
        ObexCallbackGate& gate_;
    };

  private:
    void BeginChange();
    void EndChange();

    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    std::thread::id runner_;  // the callbacks' thread (the BTU task)
    bool changing_ = false;
    std::thread::id changer_;
};

// An engine callback run inside a gate: ObexGated<g_gate, OnOpen>::Run goes in the server's
// callback table in place of OnOpen. The gate is an object of static storage duration.
template <ObexCallbackGate& Gate, auto Callback>
struct ObexGated;
template <ObexCallbackGate& Gate, class Result, class... Args, Result (*Callback)(Args...)>
struct ObexGated<Gate, Callback> {
    static Result Run(Args... args) {
        ObexCallbackGate::Inside inside(Gate);
        return Callback(args...);
    }
};
