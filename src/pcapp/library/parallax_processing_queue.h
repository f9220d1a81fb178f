#pragma once

// What the batch processing needs of the application's thumbnail job manager:
// handing it a picture to process for perspective shift. The job manager
// implements it.

class IParallaxProcessingQueue {
 public:
  virtual ~IParallaxProcessingQueue() = default;

  // Looks the picture up in the library's register by pid, marks it
  // parallax-enabled, saves it and queues its perspective-shift processing
  // (an importing picture later, one marked for deletion never). GUI thread.
  virtual void EnqueueParallaxProcessing(int pid) = 0;
};
