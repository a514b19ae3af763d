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

// The portfolio of the workspace a handle was handed out for, while that workspace is still the
// open one (`open`) and the record (`in_portfolio` tells) is still in its definition.
Portfolio& check_record(const CJovDoc* open, CJovDoc* workspace, std::uint64_t serial,
                        const std::function<bool(const Portfolio&)>& in_portfolio) {
    // fail throws, so the order decides the answer: with nothing open the client gets
    // kNoWorkspace, not the stale-handle error.
    if (open == nullptr) fail(kNoWorkspace);
    // The serial catches what the address cannot: a handle made at serial 3 is refused once a
    // replacement has moved the counter to 4, even if the new workspace sits at the old address.
    // Both tests come before workspace is dereferenced.
    if (serial != server_state().workspace_serial || workspace != open) fail(kNoDocument);
    Portfolio& portfolio = portfolio_of(*workspace);
    if (!in_portfolio(portfolio)) fail(kNoDocument);
    return portfolio;
}

// Ties a group to the workspace and serial it was handed out under. The raw pointers own nothing
// and may go stale between calls, so Invoke passes them through check_record before it reads the
// group.
class PortfolioGroupObject : public AutoObject {
public:
    PortfolioGroupObject(std::shared_ptr<ApplicationObject> app, CJovDoc& workspace, PortfolioGroup* group)
        : AutoObject(kPortfolioGroup, std::move(app)), workspace_(&workspace), group_(group),
          serial_(server_state().workspace_serial) {}
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CJovDoc* workspace_;
    PortfolioGroup* group_;
    std::uint64_t serial_;
};

// Guards its pointers like the group object, but can also change its record: a put of kProjectIDs
// replaces the stored list.
class PortfolioElementObject : public AutoObject {
public:
    PortfolioElementObject(std::shared_ptr<ApplicationObject> app, CJovDoc& workspace, PortfolioElement* element)
        : AutoObject(kPortfolioElement, std::move(app)), workspace_(&workspace), element_(element),
          serial_(server_state().workspace_serial) {}
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CJovDoc* workspace_;
    PortfolioElement* element_;
    std::uint64_t serial_;
};

constexpr char kSqlMarker[] = "SQL|";
constexpr char kIdsMarker[] = "|IDS|";

}  // namespace

std::shared_ptr<AutoObject> make_portfolio_group_object(const std::shared_ptr<ApplicationObject>& app,
                                                       CJovDoc& workspace, PortfolioGroup* group) {
    // A null group makes no object, so group_ was non-null when the object was made.
    return group ? std::make_shared<PortfolioGroupObject>(app, workspace, group) : nullptr;
}

std::shared_ptr<AutoObject> make_portfolio_element_object(const std::shared_ptr<ApplicationObject>& app,
                                                         CJovDoc& workspace, PortfolioElement* element) {
    return element ? std::make_shared<PortfolioElementObject>(app, workspace, element) : nullptr;
}

// ---- Portfolio group object -------------------------------------------------------------------
Json PortfolioGroupObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                                  const Json& value) {
    (void)value;
    const std::string name = log_name(m, access, false);
    // Read and logged ahead of the check, so a call on a stale handle still leaves its log line.
    const std::string element = m.dispid == group_member::kPortfolioElement ? as_text(args.at(0)) : std::string();
    Log(name, element);
    Portfolio& p = check_record(App().Workspace(), workspace_, serial_, [this](const Portfolio& p) { return p.ContainsGroup(group_); });
    switch (m.dispid) {
        case group_member::kName: return group_->Name;
        case group_member::kPortfolioElement:
            // The first element with the name wins; a later duplicate cannot be reached through
            // this member. An unknown name answers null and is not a failure.
            for (PortfolioElement* e = p.FirstElement(group_); e != nullptr; e = p.NextElement(e, false))
                if (e->Name == element) return c.Hand(make_portfolio_element_object(c.Application(), *workspace_, e));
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
    Portfolio& p = check_record(App().Workspace(), workspace_, serial_, [this](const Portfolio& p) { return p.ContainsElement(element_); });
    // Bound after check_record, because element_ may point at a deleted element until then.
    PortfolioElement& e = *element_;
    switch (m.dispid) {
        case element_member::kName: return e.Name;
        case element_member::kProjectIDs: {
            if (!put) {
                std::vector<std::int32_t> ids;
                // When no IDs can be had, the client reads an empty text, not an error.
                if (!element_project_ids(p, e, ids, 0)) return std::string();
                std::string out;
                // IDs 4, 7 and 9 become "4,7,9".
                for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
                return out;
            }
            // Only the lists of database elements are replaced, and only by a non-empty text.
            if (e.Group == nullptr || !Portfolio::IsDatabaseGroup(e.Group) || text.empty()) return nullptr;
            // Filled by a trial parse and then dropped: what gets stored is the client's text
            // itself.
            std::vector<std::int32_t> ids;
            int count = 0, kind = 0;
            {
                // Both guards end with this block, also when fail throws, so SetElement runs after
                // they are gone.
                BatchGuard batch;
                ClientProjectIds own(p);
                // Any result but 1 ends the put before SetElement is reached.
                if (p.ParseProjectIds(text, ids, count, kind, 0, false) != 1) fail("ProjectIDs invalid");
            }
            // The whole text replaces the old one, IDs extracted before included; the change
            // stamps the portfolio and frees its results.
            p.SetElement(&e, e.Source1.Join(), e.Source2.Join(), e.CategoryCodes, e.Source1Kind, e.Source2Kind, text,
                         e.Name, e.Flags, false);
            // Ignored and refused puts have left by now, so they note no change.
            workspace_->NoteDocumentChange();
            return nullptr;
        }
        case element_member::kPrevExtractedProjectIDs: {
            // Both markers must occur. In "SQL|q|IDS|3,5" the second is found at 5 and is 5 long,
            // so the text from 10 on, "3,5", is returned. The first "|IDS|" counts; a further one
            // stays in the result.
            const std::size_t marker = e.ProjectIDs.find(kIdsMarker);
            if (e.ProjectIDs.find(kSqlMarker) == std::string::npos || marker == std::string::npos) return std::string();
            return e.ProjectIDs.substr(marker + std::char_traits<char>::length(kIdsMarker));
        }
        default: break;
    }
    fail("Unknown name.");
}

}  // namespace jov::automation
