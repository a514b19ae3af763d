// The automation object model as clients see it: the eight interfaces with every member's
// dispatch identifier, kind, parameters, result type and access. The server serves this table
// through its `describe` call, as a type library would, and checks every call against it
// before the member runs: a name it lacks is unknown, a put on a read-only property is refused,
// and the arguments must have the listed types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jov::automation {

enum class ValueType : std::uint8_t {
    kVoid,
    kLong,     // 32-bit signed integer
    kULong,    // 32-bit unsigned integer
    kDouble,
    kText,
    kObject,   // a handle of another automation object, or null
    kVariant,  // any JSON value (arrays of texts and numbers)
};
const char* value_type_name(ValueType type);

enum class MemberKind : std::uint8_t { kMethod, kProperty };

struct Param {
    const char* name;
    ValueType type;
};

inline constexpr int kMaxParams = 6;

struct MemberInfo {
    int dispid;
    const char* name;
    MemberKind kind;
    ValueType type;  // the method's result, or the property's value
    bool writable;   // properties only
    int param_count;
    Param params[kMaxParams];
    const char* library = nullptr;  // the name the type library declares, when it differs
};

struct InterfaceInfo {
    const char* name;          // "IJovWorkspace"
    const char* coclass;       // "JovWorkspace"
    const char* help;          // the interface's help string, or ""
    const char* coclass_help;  // the class's help string, or ""
    std::span<const MemberInfo> members;
};

// The library the table describes, and the application class's names for clients.
inline constexpr char kLibraryName[] = "JovLib";
inline constexpr char kLibraryVersion[] = "1.1";
inline constexpr char kLibraryHelp[] = "Jov 1.1 Type Library";
inline constexpr char kApplicationProgId[] = "Jov.Application";
inline constexpr char kApplicationVersionedProgId[] = "Jov.Application.1";

// A member's help string: "method " or "property " and its name (the dispatch name, also for
// the members the library declares under another name).
std::string member_help(const MemberInfo& m);

// The interfaces, in library order: IJovApplication, IJovModel, IJovResult, IJovWorkspace,
// IJovNode, IJovTreeNode, IJovPortfolioGroup, IJovPortfolioElement.
std::span<const InterfaceInfo> interfaces();

// Interface indexes of interfaces().
enum InterfaceId : int {
    kApplication = 0,
    kModel,
    kResult,
    kWorkspace,
    kNode,
    kTreeNode,
    kPortfolioGroup,
    kPortfolioElement,
    kInterfaceCount,
};
const InterfaceInfo& interface_info(InterfaceId id);

// The member of that name, compared ignoring case as late binding does; null when unknown.
const MemberInfo* find_member(InterfaceId id, std::string_view name);

// The name the library declares for the member: its own, except "TimeSeriesToAttribute" for
// TimeSeriesNumPeriods (a name that late binding does not know) and the lower-case "name",
// "values" and "projectIDs" of the node, tree-node, portfolio group and element members.
const char* library_name(const MemberInfo& m);

}  // namespace jov::automation
