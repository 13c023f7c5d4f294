#include "view/walks.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "view/name_index.hpp"

namespace vorlen_manifests_parser::view {

namespace {

std::string decoded_text(const model::Text& t) {
  std::string out;
  t.append_decoded(out);
  return out;
}

// Texts as callers see them compare equal: equal bytes are, and bytes that
// differ may still decode alike.
bool same_text(const model::Text& a, const model::Text& b) {
  return a.raw() == b.raw() || decoded_text(a) == decoded_text(b);
}

// The same set of install tags, as diffManifests compares them.
bool same_tags(std::span<const model::Text> a, std::span<const model::Text> b) {
  if (a.size() != b.size()) return false;
  size_t k = 0;
  while (k < a.size() && same_text(a[k], b[k])) ++k;
  if (k == a.size()) return true;
  std::unordered_set<std::string> sa, sb;
  for (const model::Text& t : a) sa.insert(decoded_text(t));
  for (const model::Text& t : b) {
    std::string d = decoded_text(t);
    if (sa.count(d) == 0) return false;
    sb.insert(std::move(d));
  }
  return sa.size() == sb.size();
}

uint8_t compare_files(const model::FileManifest& o, const model::FileManifest& n) {
  const auto shown_size = [](uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); };
  const bool same_file =
      o.sha_hash.bytes == n.sha_hash.bytes && shown_size(o.file_size) == shown_size(n.file_size) &&
      same_text(o.symlink_target, n.symlink_target) && o.file_meta_flags == n.file_meta_flags &&
      same_text(o.mime_type, n.mime_type) && same_tags(o.install_tags, n.install_tags);
  bool same_chunks = o.chunk_parts.size() == n.chunk_parts.size();
  for (size_t k = 0; same_chunks && k < o.chunk_parts.size(); ++k) {
    same_chunks = o.chunk_parts[k].parent_guid().bytes == n.chunk_parts[k].parent_guid().bytes;
  }
  return kCompared | (same_file ? kSameFile : 0) | (same_chunks ? kSameChunks : 0);
}

std::optional<uint32_t> index_in(const model::Manifest& m, const model::Guid& g) {
  if (!m.chunk_list) return std::nullopt;
  std::optional<uint32_t> at = m.chunk_list->chunk_lookup.find(g);
  if (at && *at >= m.chunk_list->elements.size()) at.reset();
  return at;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<model::Guid> guid_of(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  model::Guid g;
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != '-') return std::nullopt;
    }
    const int hi = hex_value(text[at]);
    const int lo = hex_value(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    g.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return g;
}

}  // namespace

void tag_mask(const model::FileColumns& f, const std::unordered_set<std::string>& tags,
              uint8_t* mask) {
  // A few tags are compared with each file's as they stand, which hashes
  // nothing; bytes beyond ASCII are compared as they read.
  const bool few = tags.size() <= 8;
  const std::vector<std::string_view> wanted(tags.begin(), tags.end());
  std::string decoded;
  const auto has = [&](const model::Text& t) {
    std::string_view text = t.raw();
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii || !few) {
      decoded.clear();
      t.append_decoded(decoded);
      text = decoded;
    }
    if (!few) return tags.count(decoded) != 0;
    for (const std::string_view w : wanted) {
      if (w == text) return true;
    }
    return false;
  };
  for (size_t i = 0; i < f.size(); ++i) {
    const uint32_t first = i == 0 || i > f.tag_ends.size() ? 0 : f.tag_ends[i - 1];
    const uint32_t end = i < f.tag_ends.size() ? f.tag_ends[i] : first;
    bool taken = first == end;
    for (uint32_t t = first; t < end && !taken; ++t) taken = has(f.tag_storage[t]);
    mask[i] = taken ? 1 : 0;
  }
}

std::optional<Tally> tally(const model::Manifest& m, const uint32_t* at, size_t count,
                           uint8_t* marks, uint32_t want) {
  const model::FileColumns& f = files_of(m);
  const size_t chunk_count = m.chunk_list ? m.chunk_list->elements.size() : 0;
  Tally out;
  std::unordered_set<std::string> unknown_seen;
  std::optional<model::Guid> last;
  for (size_t k = 0; k < count; ++k) {
    const size_t i = at == nullptr ? k : at[k];
    if (i >= f.size()) return std::nullopt;
    const model::FileManifest file = f[i];
    out.files_size += static_cast<double>(static_cast<int64_t>(file.file_size));
    for (const model::ChunkPart& part : file.chunk_parts) {
      const model::Guid guid = part.parent_guid();
      if (last && last->bytes == guid.bytes) continue;
      last = guid;
      std::optional<uint32_t> found =
          m.chunk_list ? m.chunk_list->chunk_lookup.find(guid) : std::nullopt;
      if (found && *found >= chunk_count) found.reset();
      if (!found) {
        std::string key(reinterpret_cast<const char*>(guid.bytes.data()), 16);
        if (unknown_seen.insert(std::move(key)).second) out.unknown.push_back(guid);
      } else if (marks[*found] == want) {
        marks[*found] = 255;
        out.chunks.push_back(*found);
      }
    }
  }
  return out;
}

namespace {

void pair_through_table(const model::FileColumns& before, std::span<const uint32_t> olds,
                        const model::FileColumns& after, std::span<const uint32_t> news,
                        int32_t* pair, uint8_t* state) {
  // Old names: open addressing over (hash's top half | head + 1), each
  // name's positions chained in order through `next`.
  size_t capacity = 16;
  while (capacity < 2 * olds.size()) capacity <<= 1;
  std::vector<uint64_t> slots(capacity, 0);
  std::vector<int32_t> heads;
  std::vector<int32_t> tails;
  std::vector<int32_t> next(olds.size(), -1);
  // Per name, its first old position: the name is read from there.
  std::vector<uint32_t> firsts;
  std::string name;
  std::string other;
  const auto find_slot = [&](const std::string& decoded, uint64_t h) -> size_t {
    const uint64_t tag = h & ~uint64_t{0xffffffff};
    size_t at = static_cast<size_t>(h) & (capacity - 1);
    for (; slots[at] != 0; at = (at + 1) & (capacity - 1)) {
      if ((slots[at] & ~uint64_t{0xffffffff}) != tag) continue;
      const model::Text& t = before.filenames[olds[firsts[(slots[at] & 0xffffffff) - 1]]];
      // Bytes equal to a well-formed name are that name.
      if (t.raw() == decoded) break;
      other.clear();
      t.append_decoded(other);
      if (other == decoded) break;
    }
    return at;
  };
  heads.reserve(olds.size());
  tails.reserve(olds.size());
  firsts.reserve(olds.size());
  for (size_t k = 0; k < olds.size(); ++k) {
    name.clear();
    before.filenames[olds[k]].append_decoded(name);
    const uint64_t h = name_hash(name);
    const size_t at = find_slot(name, h);
    if (slots[at] == 0) {
      heads.push_back(static_cast<int32_t>(k));
      tails.push_back(static_cast<int32_t>(k));
      firsts.push_back(static_cast<uint32_t>(k));
      slots[at] = (h & ~uint64_t{0xffffffff}) | heads.size();
    } else {
      const size_t g = (slots[at] & 0xffffffff) - 1;
      next[static_cast<size_t>(tails[g])] = static_cast<int32_t>(k);
      tails[g] = static_cast<int32_t>(k);
    }
  }
  for (size_t k = 0; k < news.size(); ++k) {
    name.clear();
    after.filenames[news[k]].append_decoded(name);
    const size_t at = find_slot(name, name_hash(name));
    pair[k] = -1;
    state[k] = 0;
    if (slots[at] == 0) continue;
    const size_t g = (slots[at] & 0xffffffff) - 1;
    const int32_t o = heads[g];
    if (o < 0) continue;
    heads[g] = next[static_cast<size_t>(o)];
    pair[k] = o;
    state[k] = compare_files(before[olds[static_cast<size_t>(o)]], after[news[k]]);
  }
}

// Names as callers see them, in a table keyed by the process's random keys.
class NameSet {
 public:
  explicit NameSet(size_t count) {
    size_t capacity = 16;
    while (capacity < 2 * count) capacity <<= 1;
    slots_.assign(capacity, 0);
    names_.reserve(count);
  }
  void insert(const model::Text& t) {
    std::string name = decoded_text(t);
    const uint64_t h = name_hash(name);
    size_t at = 0;
    if (find(name, h, &at)) return;
    names_.push_back(std::move(name));
    slots_[at] = (h & ~uint64_t{0xffffffff}) | names_.size();
  }
  bool contains(const model::Text& t) {
    scratch_.clear();
    t.append_decoded(scratch_);
    size_t at = 0;
    return find(scratch_, name_hash(scratch_), &at);
  }
  bool empty() const { return names_.empty(); }

 private:
  bool find(const std::string& name, uint64_t h, size_t* at) const {
    const uint64_t tag = h & ~uint64_t{0xffffffff};
    const size_t mask = slots_.size() - 1;
    for (*at = static_cast<size_t>(h) & mask; slots_[*at] != 0; *at = (*at + 1) & mask) {
      if ((slots_[*at] & ~uint64_t{0xffffffff}) == tag &&
          names_[(slots_[*at] & 0xffffffff) - 1] == name) {
        return true;
      }
    }
    return false;
  }
  std::vector<uint64_t> slots_;
  std::vector<std::string> names_;
  std::string scratch_;
};

// How far ahead either list is searched for the other's next name: near at
// every miss, far a few times after misses in a row (a run of files added
// or removed longer than the near search reaches).
constexpr size_t kNear = 32;
constexpr size_t kFar = 2048;
constexpr int kFarSearches = 16;

// Two builds list their files in much the same order: a walk over both in
// step pairs nearly every file by comparing its name's bytes with the next
// old one's, with none of the table's hashing and random reads. What it
// passes over (files added, removed or moved) is left loose and paired
// through the table. The walk is exact only if no name it paired also
// occurs among the loose files (a name repeated, or bytes that differ but
// read alike); then, and when the lists are too far apart for it to pay,
// it gives up, false, having written nothing for sure.
bool pair_in_step(const model::FileColumns& before, std::span<const uint32_t> olds,
                  const model::FileColumns& after, std::span<const uint32_t> news, int32_t* pair,
                  uint8_t* state) {
  const size_t n = news.size();
  const size_t m = olds.size();
  const size_t give_up = std::max<size_t>(1024, n / 8);
  const auto old_name = [&](size_t j) { return before.filenames[olds[j]].raw(); };
  const auto new_name = [&](size_t i) { return after.filenames[news[i]].raw(); };
  const auto pair_up = [&](size_t i, size_t j) {
    pair[i] = static_cast<int32_t>(j);
    state[i] = compare_files(before[olds[j]], after[news[i]]);
  };
  std::vector<uint32_t> loose_old;
  std::vector<uint32_t> loose_new;
  for (size_t i = 0; i < n; ++i) {
    pair[i] = -1;
    state[i] = 0;
  }
  size_t j = 0;
  size_t i = 0;
  int misses = 0;
  int far_left = kFarSearches;
  while (i < n) {
    if (j >= m) {
      while (i < n) loose_new.push_back(static_cast<uint32_t>(i++));
      break;
    }
    const std::string_view name = new_name(i);
    if (name == old_name(j)) {
      pair_up(i++, j++);
      misses = 0;
      continue;
    }
    if (loose_old.size() + loose_new.size() > give_up) return false;
    ++misses;
    const bool far = misses > 2 && far_left > 0;
    if (far) --far_left;
    const size_t reach = far ? kFar : kNear;
    // Old files gone here: the new name comes up a little further on.
    size_t k = j + 1;
    const size_t old_reach = std::min(m, j + 1 + reach);
    while (k < old_reach && old_name(k) != name) ++k;
    if (k < old_reach) {
      while (j < k) loose_old.push_back(static_cast<uint32_t>(j++));
      pair_up(i++, j++);
      misses = 0;
      continue;
    }
    // New files added here: the old name does.
    const std::string_view gone = old_name(j);
    size_t q = i + 1;
    const size_t new_reach = std::min(n, i + 1 + reach);
    while (q < new_reach && new_name(q) != gone) ++q;
    if (q < new_reach) {
      while (i < q) loose_new.push_back(static_cast<uint32_t>(i++));
      continue;
    }
    // One file for another.
    loose_old.push_back(static_cast<uint32_t>(j++));
    loose_new.push_back(static_cast<uint32_t>(i++));
  }
  while (j < m) loose_old.push_back(static_cast<uint32_t>(j++));
  if (loose_old.empty() && loose_new.empty()) return true;

  NameSet loose(loose_old.size() + loose_new.size());
  for (const uint32_t o : loose_old) loose.insert(before.filenames[olds[o]]);
  for (const uint32_t k : loose_new) loose.insert(after.filenames[news[k]]);
  for (size_t k = 0; k < n; ++k) {
    if (pair[k] >= 0 && loose.contains(after.filenames[news[k]])) return false;
  }
  if (loose_old.empty() || loose_new.empty()) return true;
  // The loose files by their list indices, paired through the table, and
  // their pairs taken back to positions in `olds` and `news`.
  std::vector<uint32_t> old_files(loose_old.size());
  std::vector<uint32_t> new_files(loose_new.size());
  for (size_t x = 0; x < loose_old.size(); ++x) old_files[x] = olds[loose_old[x]];
  for (size_t y = 0; y < loose_new.size(); ++y) new_files[y] = news[loose_new[y]];
  std::vector<int32_t> sub_pair(new_files.size());
  std::vector<uint8_t> sub_state(new_files.size());
  pair_through_table(before, old_files, after, new_files, sub_pair.data(), sub_state.data());
  for (size_t y = 0; y < new_files.size(); ++y) {
    if (sub_pair[y] < 0) continue;
    pair[loose_new[y]] = static_cast<int32_t>(loose_old[static_cast<size_t>(sub_pair[y])]);
    state[loose_new[y]] = sub_state[y];
  }
  return true;
}

}  // namespace

void pair_by_name(const model::FileColumns& before, std::span<const uint32_t> olds,
                  const model::FileColumns& after, std::span<const uint32_t> news, int32_t* pair,
                  uint8_t* state) {
  if (!pair_in_step(before, olds, after, news, pair, state)) {
    pair_through_table(before, olds, after, news, pair, state);
  }
}

void held_marks(const model::Manifest& nm, std::span<const uint32_t> fetching,
                const model::Manifest& om, std::span<const uint32_t> olds, uint8_t* marks) {
  const model::FileColumns& after = files_of(nm);
  const model::FileColumns& before = files_of(om);
  const size_t chunk_count = nm.chunk_list ? nm.chunk_list->elements.size() : 0;
  // Per new chunk index still to be found among the old build's parts.
  std::vector<uint8_t> open(chunk_count, 0);
  size_t open_count = 0;
  for (const uint32_t i : fetching) {
    for (const model::ChunkPart& part : after[i].chunk_parts) {
      const model::Guid g = part.parent_guid();
      const std::optional<uint32_t> at = index_in(nm, g);
      if (at && marks[*at] == 0) {
        marks[*at] = 1;
        if (index_in(om, g)) {
          open[*at] = 1;
          ++open_count;
        }
      }
    }
  }
  std::optional<model::Guid> last;
  for (size_t k = 0; k < olds.size() && open_count > 0; ++k) {
    for (const model::ChunkPart& part : before[olds[k]].chunk_parts) {
      const model::Guid g = part.parent_guid();
      if (last && last->bytes == g.bytes) continue;
      last = g;
      // The new build's index for this GUID text, as the open map keys it.
      const std::optional<uint32_t> at = index_in(nm, g);
      if (at && open[*at] != 0) {
        open[*at] = 0;
        --open_count;
        marks[*at] = 2;
      }
    }
  }
}

std::vector<uint32_t> names_starting(const model::FileColumns& files, std::span<const uint32_t> at,
                                     std::span<const std::string> prefixes) {
  const auto starts = [](std::string_view name, const std::string& prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
      const char c = name[k];
      if (prefix[k] == '/' ? (c != '/' && c != '\\') : c != prefix[k]) return false;
    }
    return true;
  };
  std::vector<uint32_t> out;
  std::string decoded;
  for (const uint32_t i : at) {
    std::string_view name = files.filenames[i].raw();
    // Bytes beyond ASCII may read otherwise than they stand.
    bool ascii = true;
    for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
      decoded.clear();
      files.filenames[i].append_decoded(decoded);
      name = decoded;
    }
    for (const std::string& prefix : prefixes) {
      if (starts(name, prefix)) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

std::optional<uint32_t> chunk_of_text(const model::Manifest& m, std::string_view text) {
  const std::optional<model::Guid> guid = guid_of(text);
  std::optional<uint32_t> at;
  if (guid && m.chunk_list) at = m.chunk_list->chunk_lookup.find(*guid);
  if (at && *at >= m.chunk_list->elements.size()) at.reset();
  return at;
}

namespace {
template <class T>
void prefetch(const T* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
template <class V>
void prefetch_at(const V& column, size_t i) {
  if (i < column.size()) prefetch(column.data() + i);
}
}  // namespace

void prefetch_file_columns(const model::FileColumns& f, uint32_t i) {
  if (i >= f.size()) return;
  prefetch_at(f.filenames, i);
  prefetch_at(f.symlink_targets, i);
  prefetch_at(f.mime_types, i);
  prefetch_at(f.file_sizes, i);
  prefetch_at(f.tag_ends, i);
  prefetch_at(f.part_starts, i);
  prefetch_at(f.part_ends, i);
  if (i > 0) {
    prefetch_at(f.tag_ends, i - 1);
    prefetch_at(f.part_ends, i - 1);
  }
  if (size_t{i} * 20 < f.sha_hashes.size()) prefetch(f.sha_hashes.data() + size_t{i} * 20);
  if (i < f.meta_flags.size()) prefetch(f.meta_flags.data() + i);
}

void prefetch_file(const model::FileColumns& f, uint32_t i) {
  if (i >= f.size()) return;
  // First the columns' entries, then (once they are in) what they point at.
  prefetch_file_columns(f, i);
  prefetch(f.filenames[i].raw().data());
  if (i < f.part_ends.size()) {
    const uint32_t first = i == 0 ? 0 : f.part_ends[i - 1];
    const uint32_t n = f.part_ends[i] - first;
    if (first < f.part_entries.size()) prefetch(f.part_entries.data() + first);
    const uint8_t* stored = f.part_starts[i];
    for (uint32_t k = 0; k < n && k < 8; ++k) prefetch(stored + size_t{k} * 28);
  }
  if (i < f.tag_ends.size()) {
    const uint32_t first = i == 0 ? 0 : f.tag_ends[i - 1];
    if (first < f.tag_storage.size()) {
      prefetch(f.tag_storage.data() + first);
      if (first < f.tag_ends[i]) prefetch(f.tag_storage[first].raw().data());
    }
  }
}

}  // namespace vorlen_manifests_parser::view
