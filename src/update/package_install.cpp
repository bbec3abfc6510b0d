/*
 * Unpacks a package archive into a folder of its own version and points the "current" link at it.
 * install_package unpacks into a staging folder, checks that the program is there, renames the
 * folder into place and switches the link last, so an archive that fails to unpack never touches
 * an installed version. extract_archive checks each name and link target before writing the entry,
 * then walks the finished tree to see where the links lead. Signatures play no part here, so the
 * bytes have to be verified beforehand.
 */
#include "update/package_install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/services.hpp"
#include "update/semver.hpp"

namespace briva::update {

namespace fs = std::filesystem;

namespace {

// Empty and "." parts are dropped, so "./bin//app/" gives "bin" and "app". A ".." is kept, because
// the callers must judge it.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto at = path.find('/');
    auto part = path.substr(0, at);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (at == std::string_view::npos) break;
    path.remove_prefix(at + 1);
  }
  return parts;
}

// The two deleters release the libarchive handles on every early return of extract_archive.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive may have no message for a failure, and a std::string must not be built from null.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// Copies one entry's contents block by block until its end. The offset is passed on with each
// block, so the gaps of a sparse file stay in place. Warnings are below ARCHIVE_OK too and count
// as failures.
Status copy_data(archive* in, archive* out) {
  const void* buffer = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int rc = archive_read_data_block(in, &buffer, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_OK) return err(archive_text(in));
    if (archive_write_data_block(out, buffer, size, offset) < ARCHIVE_OK) return err(archive_text(out));
  }
}

// Compares whole path parts, so "/data/pkg2" is not inside "/data/pkg" although the text begins
// the same. The root itself counts as inside. No links are followed here, so both paths must be
// resolved first.
bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *r != *p) return false;
  return true;
}

// Links were checked by name while unpacking; this checks where each one
// really leads now that the whole tree exists.
Status check_links_resolve_inside(const fs::path& root) {
  std::error_code ec;
  // The resolved targets are compared with this path, so it must be free of links as well.
  const auto real_root = fs::canonical(root, ec);
  if (ec) return err(fmt::format("cannot resolve {}: {}", root.string(), ec.message()));
  // The iterator does not descend into linked folders, so a link that points back up the tree
  // cannot make the walk endless.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // Resolve the target itself: a link whose target does not exist would
    // otherwise count as its own, harmless, path.
    const auto target = fs::read_symlink(it->path(), ec);
    if (ec) return err(fmt::format("cannot read the link {}: {}", it->path().string(), ec.message()));
    // A relative target starts from the folder that holds the link. weakly_canonical resolves the
    // part that exists and tidies the rest, so a link to nothing gets a path that can be judged
    // too.
    auto resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec || target.is_absolute() || !inside(real_root, resolved))
      return err(fmt::format("archive link \"{}\" leaves the package folder", fs::relative(it->path(), root).string()));
  }
  if (ec) return err(fmt::format("cannot walk {}: {}", root.string(), ec.message()));
  return {};
}

// The process id keeps two running programs apart, and the counter keeps apart the calls within
// one.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}-{}", platform::current_process_id(), counter.fetch_add(1));
}

// Cleanup errors are dropped so that the caller can report the failure that led here.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

// A name with ".." is refused rather than simplified, so "a/../b" fails although it would stay in
// the folder. Backslashes are refused because Windows reads them as separators.
Status check_entry_path(std::string_view name) {
  if (name.empty()) return err("archive entry without a name");
  if (name.front() == '/') return err(fmt::format("archive entry \"{}\" has an absolute path", name));
  if (name.find('\\') != std::string_view::npos) return err(fmt::format("archive entry \"{}\" has a backslash", name));
  auto parts = parts_of(name);
  if (parts.empty()) return err(fmt::format("archive entry \"{}\" names no file", name));
  for (auto part : parts)
    if (part == "..") return err(fmt::format("archive entry \"{}\" leaves the package folder", name));
  return {};
}

// Follows the target by counting folders below the package root. For the link "lib/a/x" the depth
// starts at 2: "../../y" goes 1, 0, 1 and passes, while "../../../y" reaches -1 and is refused.
// Testing after each part also refuses a target that climbs out and comes back in. The entry name
// must have passed check_entry_path.
Status check_link_target(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos)
    return err(fmt::format("archive link \"{}\" -> \"{}\" leaves the package folder", entry, target));
  auto depth = static_cast<long>(parts_of(entry).size()) - 1;  // folders above the link
  for (auto part : parts_of(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return err(fmt::format("archive link \"{}\" -> \"{}\" leaves the package folder", entry, target));
  }
  return {};
}

Status extract_archive(std::string_view archive_bytes, const fs::path& wanted_dir) {
  std::error_code ec;
  // create_directory returns false without an error when the folder exists. Only a new folder will
  // do, so that no older files mix with the package; its parent must already be there.
  if (!fs::create_directory(wanted_dir, ec)) return err(fmt::format("cannot create {}: {}", wanted_dir.string(), ec ? ec.message() : "it exists"));
  // Entries are written under the real path: the secure-symlink rule must
  // not trip over links above the package folder (/home -> /usr/home).
  const fs::path target_dir = fs::canonical(wanted_dir, ec);
  if (ec) return err(fmt::format("cannot resolve {}: {}", wanted_dir.string(), ec.message()));
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return err("the archive library could not start");
  // Only tar and zip, plain or through these three filters, are switched on; the library
  // recognises which one it has been given.
  archive_read_support_format_tar(in.get());
  archive_read_support_format_zip(in.get());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_filter_xz(in.get());
  archive_read_support_filter_zstd(in.get());
  // Without ARCHIVE_EXTRACT_PERM modes follow the umask and set-id bits are
  // dropped; owners are never taken from the archive.
  // Names are checked here before the folder is put in front of them, so
  // the library's own absolute-path refusal cannot be used.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    return err(fmt::format("not a package archive: {}", archive_text(in.get())));
  while (true) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_OK) return err(fmt::format("damaged archive: {}", archive_text(in.get())));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (auto ok = check_entry_path(name); !ok) return ok;
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // A hard link names another entry from the archive's root, not from its own folder as a
    // symbolic link does. It therefore gets the check for entry names and the same folder put in
    // front. It is tested before the type, since such an entry may also call itself a regular
    // file.
    if (hardlink) {
      if (auto ok = check_entry_path(hardlink); !ok) return ok;
      archive_entry_set_hardlink(entry, (target_dir / hardlink).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (auto ok = check_link_target(name, target ? target : ""); !ok) return ok;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return err(fmt::format("archive entry \"{}\" is neither a file, a folder nor a link", name));
    }
    archive_entry_set_pathname(entry, (target_dir / name).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_OK) return err(fmt::format("cannot unpack \"{}\": {}", name, archive_text(out.get())));
    if (archive_entry_size(entry) > 0)
      if (auto copied = copy_data(in.get(), out.get()); !copied) return err(fmt::format("cannot unpack \"{}\": {}", name, copied.error()));
    if (archive_write_finish_entry(out.get()) < ARCHIVE_OK) return err(fmt::format("cannot unpack \"{}\": {}", name, archive_text(out.get())));
  }
  // Closing applies work the library has put off, such as folder times, so errors can still appear
  // now. The link check needs the finished tree and comes after it.
  if (archive_write_close(out.get()) < ARCHIVE_OK) return err(fmt::format("cannot finish unpacking: {}", archive_text(out.get())));
  return check_links_resolve_inside(target_dir);
}

Result<InstalledPackage> install_package(std::string_view archive_bytes, const std::string& version, const fs::path& data_dir,
                                         std::string_view program_name) {
  // The version names a folder: only a strict semantic version may.
  if (!parse_semver(version)) return err(fmt::format("\"{}\" is not a semantic version", version));
  const fs::path versions = data_dir / "versions";
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return err(fmt::format("cannot create {}: {}", versions.string(), ec.message()));
  // Staging lies beside the final folder, so the later move is a rename within one directory and
  // not a copy.
  const fs::path staging = versions / fmt::format(".staging-{}-{}", version, unique_suffix());
  if (auto unpacked = extract_archive(archive_bytes, staging); !unpacked) {
    remove_quietly(staging);
    return err(unpacked.error());
  }
  const fs::path staged_program = staging / std::string(program_name);
  const auto status = fs::status(staged_program, ec);
  // status follows links, so the program may be a link to a regular file in the package. It must
  // be executable by its owner, as the archive's modes decide.
  if (ec || !fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    remove_quietly(staging);
    return err(fmt::format("the package has no program \"{}\" at its root", program_name));
  }
  const fs::path directory = versions / version;
  fs::path replaced;
  // symlink_status does not follow links, so even a broken link under this name is found. It has
  // to be moved aside, because a rename cannot replace a folder that has files in it.
  if (fs::exists(fs::symlink_status(directory, ec))) {
    replaced = versions / fmt::format(".old-{}-{}", version, unique_suffix());
    fs::rename(directory, replaced, ec);
    if (ec) {
      remove_quietly(staging);
      return err(fmt::format("cannot move the earlier {} aside: {}", directory.string(), ec.message()));
    }
  }
  fs::rename(staging, directory, ec);
  if (ec) {
    remove_quietly(staging);
    return err(fmt::format("cannot move the package into {}: {}", directory.string(), ec.message()));
  }
  // The earlier copy is deleted only once the new one is in place. If deleting fails, a leftover
  // ".old-" folder remains and the install goes on.
  if (!replaced.empty()) remove_quietly(replaced);
  // A new link beside the old one, renamed over it: "current" always names
  // a complete version.
  const fs::path current = data_dir / "current";
  const fs::path next_link = data_dir / fmt::format(".current-{}", unique_suffix());
  // The target is relative, such as "versions/1.2.0", so the link still works if the whole data
  // folder is moved.
  fs::create_directory_symlink(fs::path("versions") / version, next_link, ec);
  if (!ec) fs::rename(next_link, current, ec);
  // On a failure here the new version folder stays, but "current" is left as it was.
  if (ec) {
    remove_quietly(next_link);
    return err(fmt::format("cannot switch {}: {}", current.string(), ec.message()));
  }
  // The returned paths go through the version folder, not through "current", so a later switch
  // does not change what they name.
  return InstalledPackage{version, directory, directory / std::string(program_name)};
}

}  // namespace briva::update
