// A model document of the workspace tests: a runnable document that counts as a model, stored
// as a model block with nothing of its own beyond the input document's part, and carrying what
// the workspace asks of models through its services (include names, workbook links, contents).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "workspace/document_services.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {

class TestModel : public CJovInputDoc {
public:
    bool IsModel() const override { return true; }
    std::uint32_t GetEntryFlags() const override { return flags; }
    void SetEntryFlags(std::uint32_t f) override { flags = f; }

    std::uint32_t flags = 0;
    std::string include_start, include_end;  // file-name parts of the include programs
    std::vector<std::string> workbooks;      // the workbooks the model is linked to
    bool empty = false;
    bool link_source = false;
    bool database_links = false;
    std::string database_source;  // the data source its database links name
    bool data_definition_include = false;
    std::string set_include;  // what set_data_definition_include gave it
    int cleanups = 0;
};

inline const ArchiveClass kTestModelClass = {"CDrawDoc", 0};

// Registers the test model as block type 27 and kind 1, and fills the model services from its
// fields; undone by the destructor.
class TestModelKind {
public:
    TestModelKind() {
        BlockKind k;
        k.block_type = kBlockModel;
        k.classes = {&kTestModelClass};
        k.create = [](const ArchiveClass&) { return make_document<TestModel>(test_workspace()); };
        k.holds = [](const CJovSubDoc& d) { return dynamic_cast<const TestModel*>(&d) != nullptr; };
        register_block_kind(k);
        static const bool classified = [] {
            register_kind_classifier([](const CJovSubDoc& d) {
                return dynamic_cast<const TestModel*>(&d) ? kKindModel : kKindUnknown;
            });
            return true;
        }();
        (void)classified;
        auto& m = workspace_services.model;
        auto model = [](const CJovInputDoc& d) -> const TestModel& {
            return dynamic_cast<const TestModel&>(d);
        };
        m.includes_program = [model](const CJovInputDoc& d, const std::string& name) {
            return model(d).include_start == name || model(d).include_end == name;
        };
        m.include_name = [model](const CJovInputDoc& d, bool end) {
            return end ? model(d).include_end : model(d).include_start;
        };
        m.set_include_name = [](CJovInputDoc& d, bool end, const std::string& name) {
            auto& t = dynamic_cast<TestModel&>(d);
            (end ? t.include_end : t.include_start) = name;
        };
        m.is_empty = [model](const CJovInputDoc& d) { return model(d).empty; };
        m.workbook_links = [model](const CJovInputDoc& d, std::string& book) {
            const auto& books = model(d).workbooks;
            if (books.size() == 1) book = books[0];
            return static_cast<int>(books.size());
        };
        m.has_link_source = [model](const CJovInputDoc& d) { return model(d).link_source; };
        m.has_database_links = [model](const CJovInputDoc& d) { return model(d).database_links; };
        m.relink_database_source = [](CJovInputDoc& d, const std::string& data_source) {
            auto& t = dynamic_cast<TestModel&>(d);
            if (t.database_source == data_source) return false;
            t.database_source = data_source;
            return true;
        };
        m.has_data_definition_include = [model](const CJovInputDoc& d) {
            return model(d).data_definition_include;
        };
        m.set_data_definition_include = [](CJovInputDoc& d, const std::string& program) {
            dynamic_cast<TestModel&>(d).set_include = program;
        };
        m.clean_up_global_drivers = [](CJovInputDoc& d) { ++dynamic_cast<TestModel&>(d).cleanups; };
    }
    ~TestModelKind() {
        unregister_block_kind(kBlockModel);
        workspace_services.reset();
    }
    TestModelKind(const TestModelKind&) = delete;
    TestModelKind& operator=(const TestModelKind&) = delete;
};

inline TestModel& add_test_model(CJovDoc& w, const std::string& title) {
    auto& m = static_cast<TestModel&>(w.AddDocument(make_document<TestModel>(test_workspace())));
    m.title = title;
    return m;
}

}  // namespace jov
