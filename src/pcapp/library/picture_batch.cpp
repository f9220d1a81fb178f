#include "pcapp/library/picture_batch.h"

#include <system_error>
#include <thread>
#include <utility>

#include "lfe/lfp/lfp.h"
#include "pcapp/library/durable_file.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/sql.h"

namespace fs = std::filesystem;

namespace {

// Flushes the files at once, one thread each: the file system then writes
// the journal once for many of them, where flushes one after the other would
// each wait for a journal commit of their own. Answers each file's failure
// (LfpCommitError), null for a file that is on the disk.
std::vector<std::exception_ptr> FlushTogether(const std::vector<LFEIO::StagedFile*>& files) {
  std::vector<std::exception_ptr> failures(files.size());
  std::vector<std::thread> threads;
  threads.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto flush = [&failures, &files, i] {
      try {
        files[i]->Flush();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    };
    // A single file is flushed here: a thread would only add its start.
    if (files.size() == 1) {
      flush();
      continue;
    }
    try {
      threads.emplace_back(flush);
    } catch (const std::system_error&) {
      // No thread to be had: this one is flushed here.
      flush();
    }
  }
  for (std::thread& thread : threads) thread.join();
  return failures;
}

}  // namespace

PictureBatch::PictureBatch(Library& library, fs::path folder, FolderFlush flush)
    : m_library(library), m_folder(std::move(folder)), m_flush(flush) {}

PictureBatch::~PictureBatch() = default;

std::size_t PictureBatch::Add(Picture& picture, std::unique_ptr<LFEIO::StagedFile> file) {
  m_entries.push_back({&picture, std::move(file), nullptr, false});
  return m_entries.size() - 1;
}

void PictureBatch::PublishFiles() {
  // Each file takes its name only once its bytes are on the disk; a
  // write-back started when it was written lets the flushes mostly wait for
  // what is under way and for the journal.
  std::vector<Entry*> written;
  std::vector<LFEIO::StagedFile*> files;
  for (Entry& entry : m_entries) {
    if (!InPlay(entry) || !entry.file || entry.file->IsPublished()) continue;
    written.push_back(&entry);
    files.push_back(entry.file.get());
  }
  const std::vector<std::exception_ptr> failures = FlushTogether(files);
  bool published = false;
  for (std::size_t i = 0; i < written.size(); ++i) {
    Entry& entry = *written[i];
    try {
      if (failures[i]) std::rethrow_exception(failures[i]);
      entry.file->Publish();
      published = true;
    } catch (...) {
      entry.failure = std::current_exception();
    }
  }
  if (!published) return;
  // One flush of the folder makes every name of the batch durable.
  try {
    SyncFolder(m_folder);
  } catch (const fs::filesystem_error&) {
    if (m_flush == FolderFlush::kBestEffort) return;
    const std::exception_ptr failure = std::current_exception();
    for (Entry& entry : m_entries) {
      if (InPlay(entry)) entry.failure = failure;
    }
  }
}

void PictureBatch::StoreRows() {
  std::vector<Picture*> pictures;
  std::vector<Entry*> stored;
  for (Entry& entry : m_entries) {
    if (!InPlay(entry)) continue;
    entry.picture->MarkImported();
    pictures.push_back(entry.picture);
    stored.push_back(&entry);
  }
  try {
    m_library.SavePicturesLocked(pictures, [&stored](std::size_t index, const SqlError& error) {
      stored[index]->failure = std::make_exception_ptr(error);
    });
  } catch (...) {
    // Nothing of the batch was stored.
    const std::exception_ptr failure = std::current_exception();
    for (Entry* entry : stored) {
      if (!entry->failure) entry->failure = failure;
    }
  }
}

void PictureBatch::Drop(std::size_t index) {
  Entry& entry = m_entries[index];
  entry.dropped = true;
  if (!entry.file) return;
  if (entry.file->IsPublished()) {
    std::error_code ignored;
    fs::remove(entry.file->Target(), ignored);
  }
  // An unpublished temporary goes with its staged file.
  entry.file.reset();
}
