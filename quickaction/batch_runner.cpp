#include "quickaction/batch_runner.hpp"

#include <map>

#include "platform/dispatch/dispatch.hpp"
#include "platform/uttype/uttype.hpp"
#include "quickaction/quick_action_log.hpp"

namespace tavrin::quickaction {
namespace {

using extension::ItemProvider;
using extension::LoadedItem;
using foundation::Error;

constexpr std::string_view copyRefusedReason =
    "the file was provided as a copy and cannot be rewritten in place.";
constexpr std::string_view noFileReason = "no file was provided.";

// The results of one batch. Only the handler of the provider in flight touches them; the
// per-provider semaphore and the final main-queue submission order every change before the
// next reader, so they need no lock.
struct Results {
  std::vector<Outcome> outcomes;
  std::vector<TavrinQuickActionError> errors;
};

// What the completion handlers of one provider's loads carry.
struct ProviderTurn {
  std::shared_ptr<const TavrinQuickActionEngine> engine;
  std::shared_ptr<Results> results;
  std::shared_ptr<dispatch::Semaphore> semaphore;
  std::shared_ptr<ItemProvider> provider;
  FileStep fileStep;
  std::shared_ptr<SelectedFiles> selected;
};

std::string providerName(const ItemProvider& provider) {
  return provider.suggestedName().value_or("item");
}

void handleLoadedFile(const ProviderTurn& turn, const Url& url, bool isInPlace) {
  const TavrinQuickActionEngine& engine = *turn.engine;
  if (!isInPlace && !engine.kind.isJPEGKind()) {
    turn.results->errors.emplace_back(url.lastPathComponent(), std::string(copyRefusedReason));
    return;
  }
  const bool accessGranted = url.startAccessingSecurityScopedResource();
  std::optional<TavrinQuickActionError> failure;
  try {
    turn.results->outcomes.push_back(turn.fileStep(url, *turn.selected));
  } catch (const TavrinQuickActionError& error) {
    failure = error;
  } catch (const Error& error) {
    // Everything the conversion raises should already name its file; keep anything else
    // as that file's failure rather than losing it or ending the process.
    failure.emplace(url.lastPathComponent(), error.localizedDescription());
  } catch (const std::exception& error) {
    failure.emplace(url.lastPathComponent(), error.what());
  } catch (...) {
    failure.emplace(url.lastPathComponent(), "an unexpected error occurred.");
  }
  if (failure) {
    const log::Logger& logger = quickActionLog();
    if (logger.isEnabled(log::Level::error)) {
      const std::string failureLogText = failure->errorDescription();
      logger.write(log::Level::error, "%{public}s: %{public}s",
                   {engine.kind.rawValue(), failureLogText});
    }
    turn.results->errors.push_back(std::move(*failure));
  }
  if (accessGranted) url.stopAccessingSecurityScopedResource();
}

std::optional<Url> urlFromItem(const LoadedItem& item) {
  if (const auto* url = std::get_if<Url>(&item.value)) return *url;
  if (const auto* data = std::get_if<std::vector<std::uint8_t>>(&item.value)) {
    return Url::fromDataRepresentation(*data);
  }
  return std::nullopt;
}

void receiveFileURLItem(const ProviderTurn& turn, const std::optional<Error>& inPlaceError,
                        const LoadedItem& item, const std::optional<Error>& error) {
  const std::optional<Url> url = urlFromItem(item);
  if (url && url->isFileURL()) {
    handleLoadedFile(turn, *url, true);
  } else {
    const std::optional<Error>& reported = error ? error : inPlaceError;
    turn.results->errors.emplace_back(
        providerName(*turn.provider),
        reported ? reported->localizedDescription() : std::string(noFileReason));
  }
  turn.semaphore->signal();
}

void receiveInPlaceFile(const ProviderTurn& turn, const std::optional<Url>& url, bool isInPlace,
                        const std::optional<Error>& error) {
  if (url) {
    handleLoadedFile(turn, *url, isInPlace);
    turn.semaphore->signal();
    return;
  }
  if (turn.provider->hasItemConformingToTypeIdentifier(uttype::Type::fileURL().identifier())) {
    // The semaphore now belongs to the file-URL load's handler.
    turn.provider->loadItem(uttype::Type::fileURL().identifier(),
                            [turn, error](LoadedItem item, std::optional<Error> itemError) {
                              receiveFileURLItem(turn, error, item, itemError);
                            });
    return;
  }
  turn.results->errors.emplace_back(
      providerName(*turn.provider),
      error ? error->localizedDescription() : std::string(noFileReason));
  turn.semaphore->signal();
}

// Loads the provider's file as the batch does, in place or else as a file-URL item, and hands the
// file URL, or nothing, to `receive`.
void obtainFileURL(const std::shared_ptr<ItemProvider>& provider, std::function<void(std::optional<Url>)> receive) {
  provider->loadInPlaceFileRepresentation(
      chooseTypeIdentifier(*provider),
      [provider, receive = std::move(receive)](std::optional<Url> url, bool, std::optional<Error>) {
        if (url) {
          receive(url->isFileURL() ? url : std::nullopt);
        } else if (provider->hasItemConformingToTypeIdentifier(uttype::Type::fileURL().identifier())) {
          provider->loadItem(uttype::Type::fileURL().identifier(), [receive](LoadedItem item, std::optional<Error>) {
            const std::optional<Url> itemURL = urlFromItem(item);
            receive(itemURL && itemURL->isFileURL() ? itemURL : std::nullopt);
          });
        } else {
          receive(std::nullopt);
        }
      });
}

// One provider's file as the first pass saw it.
struct LearntFile {
  foundation::FileIdentity identity;
  std::string name;
};

// The files the providers hand over, learnt before any is converted, so that no file's sibling
// replaces a file that comes later in the batch and a file selected twice is converted once.
struct LearntBatch {
  std::shared_ptr<SelectedFiles> files = std::make_shared<SelectedFiles>();
  std::vector<std::optional<LearntFile>> perProvider;
};

LearntBatch learnSelectedFiles(const ItemProviders& providers) {
  LearntBatch batch;
  batch.perProvider.resize(providers.size());
  for (std::size_t index = 0; index < providers.size(); ++index) {
    auto semaphore = std::make_shared<dispatch::Semaphore>(0);
    std::optional<LearntFile>& learnt = batch.perProvider[index];
    SelectedFiles& files = *batch.files;
    obtainFileURL(providers[index], [semaphore, &learnt, &files](std::optional<Url> url) {
      if (url) {
        files.add(url->path());
        if (const auto identity = foundation::identityOf(url->path())) learnt = {*identity, url->lastPathComponent()};
      }
      semaphore->signal();
    });
    semaphore->wait();
  }
  return batch;
}

// Whether the provider at `index` hands over a file that an earlier provider handed over already;
// logs the repeat once.
bool isRepeat(const LearntBatch& batch, std::size_t index, std::map<foundation::FileIdentity, std::string>& seen,
              const TavrinQuickActionEngine& engine) {
  const std::optional<LearntFile>& learnt = batch.perProvider[index];
  if (!learnt) return false;
  const auto [first, isNew] = seen.emplace(learnt->identity, learnt->name);
  if (isNew) return false;
  quickActionLog().write(log::Level::info, "%{public}s: %{public}s is the same file as %{public}s, selected before it; it is converted once",
                         {engine.kind.rawValue(), learnt->name, first->second});
  return true;
}

void processProviders(const std::shared_ptr<const TavrinQuickActionEngine>& engine,
                      const ItemProviders& providers,
                      TavrinQuickActionEngine::Completion completion, const FileStep& fileStep) {
  auto results = std::make_shared<Results>();
  const LearntBatch learnt = learnSelectedFiles(providers);
  std::map<foundation::FileIdentity, std::string> seen;
  for (std::size_t index = 0; index < providers.size(); ++index) {
    if (isRepeat(learnt, index, seen, *engine)) continue;
    const std::shared_ptr<ItemProvider>& provider = providers[index];
    const std::string typeIdentifier = chooseTypeIdentifier(*provider);
    auto semaphore = std::make_shared<dispatch::Semaphore>(0);
    ProviderTurn turn{engine, results, semaphore, provider, fileStep, learnt.files};
    provider->loadInPlaceFileRepresentation(
        typeIdentifier, [turn](std::optional<Url> url, bool isInPlace, std::optional<Error> error) {
          receiveInPlaceFile(turn, url, isInPlace, error);
        });
    semaphore->wait();
  }
  dispatch::mainAsync([completion = std::move(completion), results] {
    completion(results->outcomes, results->errors);
  });
}

}  // namespace

void SelectedFiles::add(const std::filesystem::path& path) {
  const std::optional<foundation::FileIdentity> identity = foundation::identityOf(path);
  if (!identity) return;
  identities.insert(*identity);
  paths.insert(foundation::resolvedPath(path));
}

std::string chooseTypeIdentifier(const ItemProvider& provider) {
  const uttype::Type image = uttype::Type::image();
  for (const std::string& identifier : provider.registeredTypeIdentifiers()) {
    const auto type = uttype::Type::fromIdentifier(identifier);
    if (type && type->conformsTo(image)) return identifier;
  }
  return image.identifier();
}

void runBatch(std::shared_ptr<const TavrinQuickActionEngine> engine, ItemProviders providers,
              TavrinQuickActionEngine::Completion completion, FileStep fileStep) {
  dispatch::globalAsync(dispatch::QualityOfService::userInitiated,
                        [engine = std::move(engine), providers = std::move(providers),
                         completion = std::move(completion),
                         fileStep = std::move(fileStep)]() mutable {
                          // The completion moves on to the main queue, so that nothing here
                          // keeps it (and the request it holds) once it has been called.
                          processProviders(engine, providers, std::move(completion), fileStep);
                        });
}

void TavrinQuickActionEngine::convertBatch(ItemProviders providers, Completion completion) {
  std::shared_ptr<const TavrinQuickActionEngine> self = shared_from_this();
  FileStep step = [self](const Url& source, SelectedFiles& batch) { return self->convertFile(source, batch); };
  runBatch(self, std::move(providers), std::move(completion), std::move(step));
}

}  // namespace tavrin::quickaction
