// The application's delegate and the registry of its classes (see the header).
#include "Host/Host_AppDelegate.h"

#include "Host/Host_Glue.h"

#include <vector>

namespace
{
struct DelegateClass
{
    std::string name;
    AppDelegateFactory make;
};

// Filled before main by the classes' own files: function-local, so that no
// registrar meets it unmade.
std::vector<DelegateClass>& Classes()
{
    static std::vector<DelegateClass> classes;
    return classes;
}
AppDelegateFactory& RunnersOwn()
{
    static AppDelegateFactory make = nullptr;
    return make;
}

std::unique_ptr<HostAppDelegate> MakeRunnersOwn()
{
    if (AppDelegateFactory make = RunnersOwn()) return make();
    return std::make_unique<HostAppDelegate>();
}

std::unique_ptr<HostAppDelegate> s_delegate;
} // namespace

void AppDelegate_RegisterClass(const char* name, AppDelegateFactory make, bool runnersOwn)
{
    if (!name || !make) return;
    Classes().push_back({name, make});
    if (runnersOwn) RunnersOwn() = make;
}

std::unique_ptr<HostAppDelegate> AppDelegate_FromConfig()
{
    std::string name;
    if (HostAppConfig_Get("VXAppDelegateClass", &name))
        for (const DelegateClass& c : Classes())
            if (c.name == name) return c.make();
    return MakeRunnersOwn();
}

HostAppDelegate& AppDelegate_Current()
{
    if (!s_delegate) s_delegate = MakeRunnersOwn();
    return *s_delegate;
}

void AppDelegate_Install(std::unique_ptr<HostAppDelegate> delegate)
{
    s_delegate = std::move(delegate);
}
