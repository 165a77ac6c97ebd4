#include "route_module.h"

#include <algorithm>

namespace backend {

namespace {

struct Entry {
    QString name;
    RouteModuleRegistry::Factory factory;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

} // namespace

bool RouteModuleRegistry::add(const char* name, Factory factory) {
    entries().push_back({QString::fromLatin1(name), std::move(factory)});
    return true;
}

std::vector<std::unique_ptr<RouteModule>> RouteModuleRegistry::createAll() {
    // Sorted by name, so registration does not depend on the order of static initialisation.
    std::vector<Entry> sorted = entries();
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::vector<std::unique_ptr<RouteModule>> modules;
    for (const Entry& e : sorted)
        modules.push_back(e.factory());
    return modules;
}

std::vector<QString> RouteModuleRegistry::names() {
    std::vector<QString> out;
    for (const Entry& e : entries())
        out.push_back(e.name);
    return out;
}

} // namespace backend
