#pragma once

// The base of the objects that run engine work through the manager (the image
// controllers): what the manager needs of them to hand out the
// perspective-view turn, and the memory they hold outside tasks.

#include <QObject>
#include <cstdint>
#include <memory>

class LFEManager;

class LFEClient : public QObject {
  Q_OBJECT

 public:
  explicit LFEClient(std::shared_ptr<LFEManager> manager, QObject* parent = nullptr);
  // Gives heldMemory back to the manager's budget, then lets go of the manager.
  ~LFEClient() override;

  // Called by the manager, on the GUI thread and without its locks, when this
  // client's turn for perspective views has come. Does nothing here.
  virtual void StartParallax();

  std::shared_ptr<LFEManager> manager;
  // Bytes of the budget this client keeps reserved for data it holds.
  std::int64_t heldMemory = 0;
  // True while this client holds the perspective-view turn.
  bool holdsParallaxTurn = false;
  // Set once the client's work is cancelled, never cleared; a client waiting
  // for the turn is then passed over.
  bool canceled = false;
};
