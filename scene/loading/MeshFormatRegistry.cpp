/*
 * Picks a reader for a model and turns its output into one scene that can be drawn. Load tries the
 * readers that claim the name, in order of registration, and then looks inside a container, where
 * one reader's models are merged into a single scene. Both ways go through LoadWith, which drops
 * nodes that cannot be placed and sees that an empty outcome is explained. Reasons for failure
 * travel through the thread's load report and not through the return value, so a report must be
 * open to learn them. LoadBounded adds a deadline and a triangle budget around any load.
 */
#include "scene/loading/MeshFormatRegistry.h"

#include <algorithm>
#include <limits>

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/detail/Text.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/Mesh3DTrace.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/sources/ArchiveModelSource.h"
#include "scene/sources/ModelSources.h"

namespace tessaly::scene {

namespace {
// Finite bounds are not enough: they can still be wider than the camera's largest radius.
bool CanFrame(const Bounds3& bounds) {
    return bounds.IsFinite() && Mesh3DCamera::RadiusOf(bounds) <= Mesh3DCamera::LargestRadius;
}

// Nodes with an infinite coordinate (beyond single precision) cannot be framed or drawn: a
// scene without them, or null when none is left or what is left is too big to be framed. The
// bounds test is the cheap common case.
std::shared_ptr<MeshScene> WithoutUnplaceableNodes(std::shared_ptr<MeshScene> scene, const std::string& name) {
    if (CanFrame(scene->Bounds())) return scene;
    auto kept = scene->CopyHeader();
    std::int64_t dropped = 0;
    for (const auto& node : scene->Nodes()) {
        // A node without geometry has no extent to test and is kept.
        if (node.Geometry && !node.ComputeBounds().IsFinite()) {
            ++dropped;
            continue;
        }
        kept->Add(node);
    }
    for (const auto& node : scene->AnnotationNodes())
        if (!node.Geometry || node.ComputeBounds().IsFinite()) kept->AnnotationNodes().push_back(node);
    // Nodes that are each finite can still lie too far apart together, so the bounds of what is
    // left are tested again. A picture alone is enough to keep a scene without nodes.
    if ((kept->Nodes().empty() && !kept->Picture) || !CanFrame(kept->Bounds())) {
        LoadReport::Add(LoadProblemCode::NotReadable, "the coordinates in '" + name + "' are too large to be drawn");
        return nullptr;
    }
    LoadReport::Add(
        LoadProblemCode::Warning,
        common::Format("{0} parts of '{1}' have coordinates too large to be drawn and are left out", dropped, name));
    kept->UpdateStatistics();
    return kept;
}

// Starts at 0, so a model without keys, or with negative ones only, does not move the offset.
std::int64_t LargestPartKey(const MeshScene& scene) {
    std::int64_t largest = 0;
    for (const auto& node : scene.Nodes()) largest = std::max<std::int64_t>(largest, node.PartKey);
    return largest;
}

// Appends the model's nodes with their part keys moved past the keys already in the result, so
// part 1 of two models stays two parts.
void Merge(MeshScene& result, const MeshScene& model, std::int64_t& keyOffset) {
    for (const auto& node : model.Nodes()) {
        // Key 0 means no part and stays 0. With an offset of 3, keys 1 and 2 become 4 and 5, and
        // the offset then moves to 5. The sum is made in 64 bits so that the range test below can
        // see a key that no longer fits in 32.
        std::int64_t key = node.PartKey == 0 ? 0 : keyOffset + node.PartKey;
        if (key > std::numeric_limits<std::int32_t>::max() || key < std::numeric_limits<std::int32_t>::min())
            key = 0;  // out of keys: the node becomes a part of its own
        result.Add(MeshNode(node.Name, node.Geometry, static_cast<std::int32_t>(key), node.OwnEdges, node.Transform));
    }
    // Moved only after the loop: every node of one model needs the same shift, or nodes sharing a
    // key would fall into different parts.
    keyOffset += LargestPartKey(model);
    // The first merge starts from the result's own vertex count and later ones from the running
    // sum: 100 and 50 give 150, and a third model of 30 gives 180. IsMerged tells the two cases
    // apart, so it is set after this.
    result.MergedVertexCount =
        (result.IsMerged ? result.MergedVertexCount : result.Statistics.VertexCount) + model.Statistics.VertexCount;
    result.IsMerged = true;
    if (!result.Picture) result.Picture = model.Picture;
}
}  // namespace

// The order of registration is the order of preference: among readers that claim a name, the first
// that gives a scene wins.
void MeshFormatRegistry::Register(std::shared_ptr<const IMeshFormat> format) {
    if (!format) throw ArgumentNullError("format");
    readers_.push_back(std::move(format));
}

void MeshFormatRegistry::Register(std::shared_ptr<const IMeshWriter> writer) {
    if (!writer) throw ArgumentNullError("writer");
    writers_.push_back(std::move(writer));
}

// Lists each ending once, in reader order; where two differ only in case, the spelling met first
// stays.
std::vector<std::string> MeshFormatRegistry::Extensions() const {
    std::vector<std::string> list;
    for (const auto& reader : readers_)
        for (auto& extension : reader->Extensions())
            if (std::none_of(list.begin(), list.end(),
                             [&](const std::string& e) { return detail::EqualsIgnoreCase(e, extension); }))
                list.push_back(std::move(extension));
    return list;
}

// The extension must carry its leading dot, as the writers list theirs; case does not matter, and
// the first registered writer wins.
std::shared_ptr<const IMeshWriter> MeshFormatRegistry::WriterFor(std::string_view extension) const {
    for (const auto& writer : writers_)
        for (const auto& e : writer->Extensions())
            if (detail::EqualsIgnoreCase(e, extension)) return writer;
    return nullptr;
}

std::shared_ptr<MeshScene> MeshFormatRegistry::Load(const IModelSource& source, std::string_view readerName) const {
    // Taken before the read: a file that changes during the load no longer matches afterwards.
    const std::string path = source.Path();
    const auto stamp = SourceFileStamp::Of(path);
    auto stamped = [&](std::shared_ptr<MeshScene> scene) {
        // The stamp belongs to this path, so a scene that names another source file, or none, goes
        // without it.
        if (scene && stamp && scene->SourcePath == path) scene->SourceStamp = stamp;
        return scene;
    };
    const std::string name = source.Name();
    bool claimed = false;
    for (const auto& reader : readers_) {
        if (!reader->CanLoad(name)) continue;
        claimed = true;
        // A reader that claims the name but gives no scene does not end the search; its problem
        // stays in the report and the next claiming reader gets its turn. An exception does end
        // it, since nothing here catches one.
        if (auto scene = LoadWith(*reader, source)) return stamped(std::move(scene));
    }
    // Reached when no reader made a scene from the file itself. The reader name matters only here,
    // where it picks who reads the entries.
    if (ModelSources::IsContainer(name)) return stamped(LoadFromContainer(source, readerName));
    if (!claimed) LoadReport::Add(LoadProblemCode::NoReader, "no reader handles '" + name + "'");
    return nullptr;
}

// Runs one reader and makes sure a null scene has a reason in the report: the count of filed
// problems is compared before and after, and the general message is added only if the reader, or
// the removal of unplaceable nodes, filed nothing. An exception from the reader goes on to the
// caller.
std::shared_ptr<MeshScene> MeshFormatRegistry::LoadWith(const IMeshFormat& reader, const IModelSource& source,
                                                        bool reportReading) const {
    const std::int32_t before = LoadReport::Reported();
    const std::string readerName = reader.Name();
    ReaderNameScope scope(readerName);
    if (reportReading) LoadProgress::Report(LoadStage::Reading, 0, 0);
    auto scene = reader.Load(source);
    LoadProgress::Report(LoadStage::Finishing, 0, 0);
    if (scene) scene = WithoutUnplaceableNodes(std::move(scene), source.Name());
    if (!scene && LoadReport::Reported() == before)
        LoadReport::Add(LoadProblemCode::NotReadable,
                        "the " + readerName + " reader could read nothing from '" + source.Name() + "'");
    return scene;
}

namespace {
using Readers = std::vector<std::shared_ptr<const IMeshFormat>>;
using Entries = std::vector<std::shared_ptr<IModelSource>>;

// What one reader made of the entries of a container: their models merged into one scene.
struct EntriesLoad {
    // Null until a first entry loads; later models are merged into that one.
    std::shared_ptr<MeshScene> Result;
    std::int64_t Loaded = 0;
    std::int64_t Failed = 0;
    std::int64_t LeftOut = 0;  // over the bound of models
    std::int64_t Untried = 0;  // over the bound of failures
};

// An empty name chooses every reader.
bool Chosen(const IMeshFormat& reader, std::string_view readerName) {
    return readerName.empty() || detail::EqualsIgnoreCase(reader.Name(), readerName);
}

// Models too big to be indexed are named (at most eight, those a chosen reader takes), so an
// archive of one such model does not read as empty.
std::vector<std::string> OverLimitTexts(const Readers& readers, const IModelSource& container,
                                        std::string_view readerName) {
    std::vector<std::string> overLimit;
    // Only an archive keeps a list of entries it left out for their size; for any other container
    // the result is empty.
    const auto* archive = dynamic_cast<const ArchiveModelSource*>(&container);
    if (!archive) return overLimit;
    const std::string containerName = container.Name();
    const std::int64_t megabytes = Mesh3DLimits::MaximumArchiveEntryBytes() >> 20;
    for (const auto& entry : archive->EntriesOverLimit()) {
        // The key can hold folders, while CanLoad is asked about a bare file name.
        const auto name = detail::FileNamePart(entry.Key);
        const bool claimed = std::any_of(readers.begin(), readers.end(), [&](const auto& reader) {
            return Chosen(*reader, readerName) && reader->CanLoad(std::string(name));
        });
        if (!claimed || overLimit.size() >= 8) continue;
        // The size is rounded up, so an entry one byte over 512 MB reads as 513 MB and not as 512
        // MB over a 512 MB limit.
        overLimit.push_back(common::Format("{0} in {1} is {2} MB, over the {3} MB limit", std::string(name),
                                           containerName, (entry.Size + (1 << 20) - 1) >> 20, megabytes));
    }
    return overLimit;
}

// The entries one reader takes, up to maximumModels models. Entries that fail count against their
// own bound, so thousands of bad entries are not each expanded and parsed.
EntriesLoad LoadEntries(const MeshFormatRegistry& registry, const IMeshFormat& reader, const Entries& entries,
                        const std::string& containerName, std::int64_t maximumModels) {
    // Twice the models, but at least 16: a limit of 16 models allows 32 failures, and a limit of 1
    // still allows 16.
    const std::int64_t maximumFailures = std::max<std::int64_t>(16, 2 * maximumModels);
    EntriesLoad load;
    std::int64_t keyOffset = 0;
    // Reading counts the entries the reader takes, so a slow archive shows how far it got.
    const auto taken = static_cast<std::int64_t>(std::count_if(
        entries.begin(), entries.end(), [&](const auto& entry) { return reader.CanLoad(entry->Name()); }));
    std::int64_t ordinal = 0;
    for (const auto& entry : entries) {
        // A load past its deadline, or cancelled, keeps what it has and tries no more entries.
        if (Mesh3DLimits::IsPastDeadline()) break;
        if (!reader.CanLoad(entry->Name())) continue;
        LoadProgress::Report(LoadStage::Reading, ++ordinal, taken);
        // Past either bound the loop goes on only to count the remaining names for the warnings;
        // no further entry is loaded.
        if (load.Loaded >= maximumModels) {
            ++load.LeftOut;
            continue;
        }
        if (load.Failed >= maximumFailures) {
            ++load.Untried;
            continue;
        }
        std::shared_ptr<MeshScene> scene;
        try {
            // Passes false because this loop has just reported its own position; a Reading report
            // of 0 of 0 would wipe it out.
            scene = registry.LoadWith(reader, *entry, false);
        } catch (...) {
            // One broken entry keeps neither the merged models nor the other entries from loading.
            ReaderNameScope scope(reader.Name());
            Mesh3DTrace::Failure("Failed to load '" + entry->ToString() + "' from '" + containerName + "': ",
                                 "LoadFromContainer");
        }
        if (!scene) {
            ++load.Failed;
            continue;
        }
        ++load.Loaded;
        if (!load.Result) {
            // The first model becomes the result as it stands, keys included, so the offset for
            // the next one starts at its largest key.
            load.Result = std::move(scene);
            keyOffset = LargestPartKey(*load.Result);
        } else {
            Merge(*load.Result, *scene, keyOffset);
        }
    }
    return load;
}

// A container in which no reader found a model, its first entries named.
void ReportNoModel(const Entries& entries, const std::string& containerName) {
    std::string detail = "'" + containerName + "' holds ";
    for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
        if (i) detail += ", ";
        detail += entries[i]->Name();
    }
    if (entries.size() > 8) detail += common::Format(" and {0} more", static_cast<std::int64_t>(entries.size() - 8));
    detail += ", and none is a model a reader recognizes";
    LoadReport::Add(LoadProblemCode::NoModelInArchive, detail);
}
}  // namespace

// Gives the container to one chosen reader after another; the first that loads at least one entry
// supplies the whole scene, and entries of other formats are not added. Without a scene, one path
// below files the reason.
std::shared_ptr<MeshScene> MeshFormatRegistry::LoadFromContainer(const IModelSource& container,
                                                                 std::string_view readerName) const {
    const auto entries = container.Siblings();
    const std::string containerName = container.Name();
    // The texts are made once and filed later, as warnings beside a loaded scene or as the reason
    // why there is none.
    const std::vector<std::string> overLimit = OverLimitTexts(readers_, container, readerName);
    auto reportOverLimit = [&](LoadProblemCode code) {
        for (const auto& text : overLimit) LoadReport::Add(code, text);
    };
    if (entries.empty()) {
        if (!overLimit.empty()) {
            reportOverLimit(LoadProblemCode::NoModelInArchive);
            return nullptr;
        }
        LoadReport::Add(LoadProblemCode::NoModelInArchive,
                        "'" + containerName + "' is empty, or its directory could not be read");
        return nullptr;
    }
    const std::int64_t maximumModels = Mesh3DLimits::MaximumArchiveModels();

    for (const auto& reader : readers_) {
        if (!Chosen(*reader, readerName)) continue;
        EntriesLoad load = LoadEntries(*this, *reader, entries, containerName, maximumModels);
        // LoadEntries has put the earlier reader name back, so it is set again for the warnings
        // below.
        ReaderNameScope scope(reader->Name());
        // Comes before the test for a result, so entries left untried are also told when this
        // reader loaded nothing.
        if (load.Untried > 0)
            LoadReport::Add(LoadProblemCode::Warning, common::FormatCount(load.Failed, "entry", "entries") + " of '" +
                                                          containerName + "' could not be loaded, so " +
                                                          common::FormatCount(load.Untried, "more was", "more were") +
                                                          " not tried");
        if (!load.Result) continue;
        reportOverLimit(LoadProblemCode::Warning);
        if (load.LeftOut > 0)
            LoadReport::Add(LoadProblemCode::Warning,
                            "only the first " + common::FormatCount(load.Loaded, "model", "models") + " of '" +
                                containerName + "' " + (load.Loaded == 1 ? "was" : "were") + " loaded; " +
                                common::FormatCount(load.LeftOut, "more was", "more were") + " left out");
        // The scene came from entries, so it is given the container's path; Load compares that
        // path before it sets the stamp.
        load.Result->SourcePath = container.Path();
        // Needed after the last merge, so that the totals cover the nodes of every model.
        load.Result->UpdateStatistics();
        return load.Result;
    }

    // The order of the reasons matters: models that are too big come first, then the time limit.
    if (!overLimit.empty()) {
        reportOverLimit(LoadProblemCode::NoModelInArchive);
        return nullptr;
    }
    // Tested before ReportNoModel, because a loop cut short has not tried every entry and could
    // not claim that none is a model.
    if (Mesh3DLimits::IsPastDeadline()) {
        LoadReport::Add(LoadProblemCode::Error,
                        "the load of '" + containerName + "' stopped at its time limit before a model was read");
        return nullptr;
    }
    ReportNoModel(entries, containerName);
    return nullptr;
}

// Matches entry names only and loads nothing, so a listed entry can still fail later. One entry
// can appear under several readers; a reader without a match is left out, and a source that is no
// container gives an empty list.
std::vector<ContainerFormatChoice> MeshFormatRegistry::InspectContainer(const IModelSource& source) const {
    std::vector<ContainerFormatChoice> choices;
    if (!ModelSources::IsContainer(source.Name())) return choices;
    const auto entries = source.Siblings();
    for (const auto& reader : readers_) {
        ContainerFormatChoice choice{reader->Name(), {}};
        for (const auto& entry : entries)
            if (reader->CanLoad(entry->Name())) choice.EntryNames.push_back(entry->Name());
        if (!choice.EntryNames.empty()) choices.push_back(std::move(choice));
    }
    return choices;
}

std::shared_ptr<MeshScene> MeshFormatRegistry::LoadBounded(const std::function<std::shared_ptr<MeshScene>()>& load,
                                                           std::int64_t budget, std::int64_t limitTicks) {
    if (!load) throw ArgumentNullError("load");
    std::shared_ptr<MeshScene> scene;
    bool passed = false;
    {
        // The inner block ends the deadline before Decimate runs, so thinning out a scene that was
        // cut short is not stopped as well; an exception from load ends it too.
        auto deadline = Mesh3DLimits::BeginLoadDeadline(limitTicks);
        scene = load();
        // Read while the deadline still exists. Passed looks at the latch alone, so a load that
        // ran over time without any check noticing is not marked as truncated.
        passed = deadline->Passed();
    }
    if (!scene) return nullptr;
    if (passed) {
        // The limit goes from 100 ns ticks to seconds: 100,000,000 ticks read as 10.
        scene->Metadata.Set("Truncated",
                            common::Format("the picture stops where the {0:0} second load limit was reached",
                                           static_cast<double>(limitTicks) / 1e7));
    }
    return scene->Decimate(budget);
}

}  // namespace tessaly::scene
