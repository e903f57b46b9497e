#pragma once

#include <filesystem>
#include <string>

// A vendor's signing identity and an administrator's trust in it.
namespace codesign_identity {

// Writes a certificate authority (ca.pem, ca.key) and a leaf it issued (leaf.pem, leaf.key) into
// directory: the authority carries the developer-authority marker, the leaf the application
// signing marker and the team as its organizational unit, as the helper's requirement names them.
// Keys are readable by their owner only. Existing files are never overwritten.
bool make(const std::filesystem::path& directory, const std::string& organization,
          const std::string& team, std::string& error);

// Copies a self-signed authority's certificate into the anchors folder, named after its subject
// hash, readable by everyone.
bool add_anchor(const std::filesystem::path& certificate, const std::filesystem::path& anchors,
                std::string& error);

}  // namespace codesign_identity
