/*
 * Fills a picture container from metadata text and an image blob, and turns a filled container
 * back into metadata text. Filling tries the split into chunks first and falls back to the
 * provisional layout, which works because the split does its JSON work on a copy before it changes
 * the container. Blobs are referenced by ids computed from their content, so a blob must hold its
 * final bytes before a master names it. Reading asks the container for its layout, then returns
 * stored bytes or joins the chunks into a copy of the master.
 */
#include "lfe/lfp/master_document.h"

#include <utility>

#include "json/json.h"
#include "lfe/lfp/lfp.h"

namespace LFEIO {

namespace {

// Lfp::IsProvisional answers true for this exact date, so a master built here is read back through
// ReadProvisionalFrameMetadata.
constexpr char kProvisionalDate[] = "2011-04-29";

std::string Reference(const std::shared_ptr<LfpBlob>& blob) { return ChunkIdText(blob->ComputeId()); }

// picture.frameArray[0].frame, created where missing.
json::Value& EditFirstFrame(json::Value& master) {
  // A level of the wrong kind raises json::Exception, for example a frameArray of [5]. Both
  // callers pass a copy, so a half-finished edit does not reach the container's master.
  json::Value& frames = json::EditMember(json::EditMember(master, "picture"), "frameArray");
  return json::EditMember(json::EditItem(frames, 0), "frame");
}

// The blob's whole content from position 0; LfpError when it reads short.
std::string ReadWholeBlob(LfpBlob& blob) {
  blob.Open();
  // Closes the blob on the throw below as well. It is set up after Open, so an Open that throws is
  // not followed by Close.
  struct CloseBlob {
    LfpBlob& blob;
    ~CloseBlob() { blob.Close(); }
  } closeBlob{blob};
  blob.Seek(0);
  std::string bytes(static_cast<std::size_t>(blob.Size()), '\0');
  if (blob.Read(bytes.data(), 1, blob.Size()) != blob.Size()) throw LfpError();
  return bytes;
}

}  // namespace

void CreateLfpFromMetadata(Lfp& lfp, const char* metadata, std::uint32_t length, const std::shared_ptr<LfpBlob>& image) {
  if (!image || (metadata == nullptr && length > 0)) throw LfpError();
  const std::string_view text(metadata == nullptr ? "" : metadata, length);
  json::Value parsed;
  bool current = false;
  try {
    parsed = ParseObject(text);
    // Stays false when ParseObject raises, so text that is no JSON object goes the same way as an
    // object without "master".
    current = !HasNoMasterMember(parsed);
  } catch (const json::Exception&) {
  }
  if (current) {
    // A "master" that is present can still have the wrong shape, as in {"master": "a string"}. The
    // split raises before its first change to lfp, so the provisional layout starts from an
    // untouched container.
    try {
      SplitMetadataIntoLfp(lfp, parsed, image);
      return;
    } catch (const json::Exception&) {
    }
  }
  CreateProvisionalLfp(lfp, text, image);
}

void CreateProvisionalLfp(Lfp& lfp, std::string_view metadata, const std::shared_ptr<LfpBlob>& image) {
  auto blob = std::make_shared<LfpBlob>(0);
  blob->Write(metadata.data(), 1, static_cast<std::int64_t>(metadata.size()));
  // The blob is written first because the master's metadataRef is computed from its bytes.
  lfp.SetMaster(BuildProvisionalMaster(blob, image));
  lfp.AddBlob(blob);
  lfp.InsertBlob(image);
}

std::unique_ptr<json::Value> BuildProvisionalMaster(const std::shared_ptr<LfpBlob>& metadata,
                                                    const std::shared_ptr<LfpBlob>& image) {
  auto master = std::make_unique<json::Value>(json::Value::object());
  json::Value& m = *master;
  const std::string imageRef = Reference(image);
  m["version"]["major"] = 1;
  m["version"]["minor"] = 0;
  m["version"]["provisionalDate"] = kProvisionalDate;
  m["thumbnailArray"] = json::Value::array();
  // No member is added to m after this reference is taken, nor to picture after frame is, so
  // neither can be moved by a later insertion.
  json::Value& picture = m["picture"];
  // The reference without its first five characters: "sha1-0123" would give "0123".
  picture["derivationArray"] = json::Value::array({imageRef.substr(5)});
  picture["accelerationArray"] = json::Value::array();
  json::Value& frame = picture["frameArray"][0];
  frame["frame"]["imageRef"] = imageRef;
  frame["frame"]["metadataRef"] = Reference(metadata);
  frame["parameters"]["vendorContent"] = json::Value::object();
  frame["accelerationArray"] = json::Value::array();
  return master;
}

void SplitMetadataIntoLfp(Lfp& lfp, const json::Value& metadata, const std::shared_ptr<LfpBlob>& image) {
  auto master = std::make_unique<json::Value>(json::AsObject(json::Member(metadata, "master")));
  json::Value& frame = EditFirstFrame(*master);
  const json::Value* metadataMember = json::Find(frame, "metadata");
  const json::Value* privateMember = json::Find(frame, "privateMetadata");
  // Both blobs are built while the frame still holds the objects the two pointers refer to. A
  // missing member is stored as an empty object.
  auto metadataBlob = BlobFromObject(metadataMember ? *metadataMember : json::Value::object());
  auto privateBlob = BlobFromObject(privateMember ? *privateMember : json::Value::object());

  json::Value references = json::Value::object();
  references["metadataRef"] = Reference(metadataBlob);
  references["privateMetadataRef"] = Reference(privateBlob);
  references["imageRef"] = Reference(image);
  // Replaces the whole frame, so its other members are dropped too.
  frame = std::move(references);

  // The container changes from here on; the steps that reject a badly shaped document lie above.
  lfp.SetMaster(std::move(master));
  lfp.InsertBlob(image);
  lfp.AddBlob(metadataBlob);
  lfp.AddBlob(privateBlob);
}

std::string ReadFrameMetadata(Lfp& lfp) {
  return lfp.IsProvisional() ? ReadProvisionalFrameMetadata(lfp) : ReadCurrentFrameMetadata(lfp);
}

std::string ReadProvisionalFrameMetadata(Lfp& lfp) {
  const json::Value* master = lfp.Master();
  if (master == nullptr) throw LfpError();
  const json::Value& frames = json::Member(json::Member(*master, "picture"), "frameArray");
  const std::string& reference =
      json::AsString(json::Member(json::Member(json::Item(frames, 0), "frame"), "metadataRef"));
  const std::shared_ptr<LfpBlob> blob = lfp.GetBlob(reference);
  if (!blob) throw LfpError();
  return ReadWholeBlob(*blob);
}

std::string ReadCurrentFrameMetadata(const Lfp& lfp) {
  const json::Value* master = lfp.ReadMaster();
  if (master == nullptr) throw LfpError();
  json::Value document = json::Value::object();
  document["master"] = *master;
  json::Value& frame = EditFirstFrame(document["master"]);
  const std::pair<const char*, const char*> members[] = {{"metadata", "metadataRef"},
                                                         {"privateMetadata", "privateMetadataRef"}};
  for (const auto& [name, referenceName] : members) {
    const json::Value* reference = json::Find(frame, referenceName);
    // The name is copied out because `reference` points into the frame edited below. A missing or
    // non-string reference becomes an empty name.
    const std::string text = reference && reference->is_string() ? reference->get<std::string>() : std::string();
    json::Value object = ReadObjectFromBlob(lfp.GetBlob(text));
    json::EditMember(frame, name) = std::move(object);
    json::RemoveMember(frame, referenceName);
  }
  return ObjectToString(document);
}

bool HasNoMasterMember(const json::Value& object) { return json::Find(object, "master") == nullptr; }

json::Value ParseObject(std::string_view text) { return json::ParseObject(text); }

std::string ObjectToString(const json::Value& object) { return json::Write(object); }

std::shared_ptr<LfpBlob> BlobFromObject(const json::Value& object) {
  // The chunk gets the writer's spacing, not the incoming text's: {"iso": 100} is stored as
  // {"iso":100}.
  const std::string text = ObjectToString(object);
  auto blob = std::make_shared<LfpBlob>(0);
  blob->Write(text.data(), 1, static_cast<std::int64_t>(text.size()));
  return blob;
}

json::Value ReadObjectFromBlob(const std::shared_ptr<LfpBlob>& blob) {
  if (!blob) return json::Value::object();
  return ParseObject(ReadWholeBlob(*blob));
}

}  // namespace LFEIO
