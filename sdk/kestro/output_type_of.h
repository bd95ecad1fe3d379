// `OutputTypeOf<E>`: the output type whose element type is E, known when the program is built.
#ifndef KESTRO_KESTRO_OUTPUT_TYPE_OF_H_
#define KESTRO_KESTRO_OUTPUT_TYPE_OF_H_

namespace kestro {

// Specialised by the value families and the generated bindings, from the same tables that fill the
// dynamic registry (`RegisterOutputType`), so the two views agree. `void` when there is none: an
// ApplyT returning such a value gives an AnyOutput. A specialisation must be visible wherever
// ApplyT is used with its element type, so bindings declare theirs beside the element type.
template <class E>
struct OutputTypeOf {
  // The output type; `void` when none is declared.
  using type = void;
};

// `ConcreteInputOf<I>`: the concrete input type registered for the input interface I (`String`
// for `StringPtrInput`), from the same tables as `RegisterInputType`. `void` when there is none.
template <class I>
struct ConcreteInputOf {
  // The concrete input type; `void` when none is registered.
  using type = void;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_OUTPUT_TYPE_OF_H_
