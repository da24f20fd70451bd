#pragma once

// Worker threads for a SharePool whose every call is counted by the real-time audit
// (tests/support/RealtimeAudit.h), from the first to the last of the worker's body.

#include "node/SharePool.h"
#include "tests/support/RealtimeAudit.h"

namespace sorvane::test
{
// Plain threads whose every call is audited, from the first to the last of the worker's body.
inline node::ThreadHooks auditedThreads()
{
    struct Start
    {
        void* (*body) (void*);
        void* argument;
    };

    static auto audited = [] (void* start) -> void* {
        const auto what = *static_cast<Start*> (start);
        delete static_cast<Start*> (start);
        sorvane::test::realtime::audit (true);
        auto* result = what.body (what.argument);
        sorvane::test::realtime::audit (false);
        return result;
    };

    auto hooks = sorvane::node::pthreadHooks();
    hooks.start = [] (pthread_t& thread, void* (*body) (void*), void* argument) {
        auto* start = new Start { body, argument };
        if (pthread_create (&thread, nullptr, +audited, start) == 0)
            return true;
        delete start;
        return false;
    };
    return hooks;
}
} // namespace sorvane::test
