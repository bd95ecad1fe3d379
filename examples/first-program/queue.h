// A queue: the resource this program declares, with its arguments, and the program body.
#ifndef FIRST_PROGRAM_QUEUE_H_
#define FIRST_PROGRAM_QUEUE_H_

#include <string>

#include "kestro/kestro.h"  // the runtime: Run, Context, resource states, outputs, families

namespace first_program {

// What the engine sees of a queue's arguments.
struct queueArgs {
  std::string Name;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::RecordDecl<queueArgs>("first_program.queueArgs")
        .Field<&queueArgs::Name>("Name", "name");
  }
};

// What the program fills: each field a plain value or an output of another resource.
struct QueueArgs : kestro::InputValue {
  kestro::StringInput Name;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::RecordDecl<QueueArgs>("first_program.QueueArgs")
        .Field<&QueueArgs::Name>("Name", "name")
        .Implements(&kestro::InputInterface)
        .ElementType(&kestro::TypeOf<queueArgs>);
  }
};

// A queue's outputs, filled once the engine has created it.
class Queue final : public kestro::CustomResourceState {
 public:
  kestro::StringOutput Arn;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::ResourceDecl<Queue>("first_program.Queue").Field<&Queue::Arn>("Arn", "arn");
  }
};

// Declares the queue "jobs" and exports its ARN as "jobsArn".
kestro::Error Body(kestro::Context& ctx);

}  // namespace first_program

#endif  // FIRST_PROGRAM_QUEUE_H_
