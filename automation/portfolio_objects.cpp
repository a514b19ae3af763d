// The portfolio group and element objects: one group of the workspace's portfolio, and one
// element (a project, or a set of database projects) of a group.
#include "automation/object_support.h"

#include "automation/dispids.h"
#include "portfolio/portfolio.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace element_member = dispid::portfolio_element;
namespace group_member = dispid::portfolio_group;

namespace {

// Whether a handle still stands for a record of the open workspace's portfolio: the workspace
// it was handed out for is still open and the record is still in the definition.
void check_record(std::uint64_t serial, bool in_portfolio) {
    if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
    if (serial != server_state().workspace_serial || !in_portfolio) fail(kNoDocument);
}

class PortfolioGroupObject : public AutoObject {
public:
    PortfolioGroupObject(std::shared_ptr<ApplicationObject> app, PortfolioGroup* group)
        : AutoObject(kPortfolioGroup, std::move(app)), group_(group), serial_(server_state().workspace_serial) {}
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    PortfolioGroup* group_;
    std::uint64_t serial_;
};

class PortfolioElementObject : public AutoObject {
public:
    PortfolioElementObject(std::shared_ptr<ApplicationObject> app, PortfolioElement* element)
        : AutoObject(kPortfolioElement, std::move(app)), element_(element),
          serial_(server_state().workspace_serial) {}
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    PortfolioElement* element_;
    std::uint64_t serial_;
};

constexpr char kSqlMarker[] = "SQL|";
constexpr char kIdsMarker[] = "|IDS|";

}  // namespace

std::shared_ptr<AutoObject> make_portfolio_group_object(const std::shared_ptr<ApplicationObject>& app,
                                                       PortfolioGroup* group) {
    return group ? std::make_shared<PortfolioGroupObject>(app, group) : nullptr;
}

std::shared_ptr<AutoObject> make_portfolio_element_object(const std::shared_ptr<ApplicationObject>& app,
                                                         PortfolioElement* element) {
    return element ? std::make_shared<PortfolioElementObject>(app, element) : nullptr;
}

// ---- Portfolio group object -------------------------------------------------------------------
Json PortfolioGroupObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                                  const Json& value) {
    (void)value;
    const std::string name = log_name(m, access, false);
    const std::string element = m.dispid == group_member::kPortfolioElement ? as_text(args.at(0)) : std::string();
    Log(name, element);
    Portfolio& p = the_portfolio;
    check_record(serial_, p.ContainsGroup(group_));
    switch (m.dispid) {
        case group_member::kName: return group_->Name;
        case group_member::kPortfolioElement:
            for (PortfolioElement* e = p.FirstElement(group_); e != nullptr; e = p.NextElement(e, false))
                if (e->Name == element) return c.Hand(make_portfolio_element_object(c.Application(), e));
            return nullptr;
        case group_member::kModelID: return group_->ModelID;
        default: break;
    }
    fail("Unknown name.");
}

// ---- Portfolio element object -----------------------------------------------------------------
Json PortfolioElementObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                                    const Json& value) {
    (void)c;
    (void)args;
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    const std::string text = put ? as_text(value) : std::string();
    Log(name, text);
    Portfolio& p = the_portfolio;
    check_record(serial_, p.ContainsElement(element_));
    PortfolioElement& e = *element_;
    switch (m.dispid) {
        case element_member::kName: return e.Name;
        case element_member::kProjectIDs: {
            if (!put) {
                std::vector<std::int32_t> ids;
                if (!element_project_ids(p, e, ids, 0)) return std::string();
                std::string out;
                for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
                return out;
            }
            // Only the lists of database elements are replaced, and only by a non-empty text.
            if (e.Group == nullptr || !Portfolio::IsDatabaseGroup(e.Group) || text.empty()) return nullptr;
            std::vector<std::int32_t> ids;
            int count = 0, kind = 0;
            {
                BatchGuard batch;
                ClientProjectIds own(p);
                if (p.ParseProjectIds(text, ids, count, kind, 0, false) != 1) fail("ProjectIDs invalid");
            }
            // The whole text replaces the old one, IDs extracted before included; the change
            // stamps the portfolio and frees its results.
            p.SetElement(&e, e.Source1.Join(), e.Source2.Join(), e.CategoryCodes, e.Source1Kind, e.Source2Kind, text,
                         e.Name, e.Flags, false);
            theWorkspaceDoc->NoteDocumentChange();
            return nullptr;
        }
        case element_member::kPrevExtractedProjectIDs: {
            const std::size_t marker = e.ProjectIDs.find(kIdsMarker);
            if (e.ProjectIDs.find(kSqlMarker) == std::string::npos || marker == std::string::npos) return std::string();
            return e.ProjectIDs.substr(marker + std::char_traits<char>::length(kIdsMarker));
        }
        default: break;
    }
    fail("Unknown name.");
}

}  // namespace jov::automation
