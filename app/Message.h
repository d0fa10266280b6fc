#pragma once

// A unit of work handed to the UI thread: any callable of up to Capacity
// bytes, kept inside the message itself, so handing one over allocates
// nothing. Move-only; a moved-from or default message is empty.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

class TMessage
{
public:
    // Room for the link's largest message and a pointer.
    static constexpr std::size_t Capacity = 576;

    TMessage() noexcept = default;

    template <class F, class D = std::decay_t<F>, class = std::enable_if_t<!std::is_same_v<D, TMessage>>>
    TMessage(F &&f) // NOLINT(google-explicit-constructor): a lambda is posted as it is written
    {
        static_assert(std::is_invocable_v<D &>, "a message is called with no arguments");
        static_assert(sizeof(D) <= Capacity, "the callable does not fit into a message");
        static_assert(alignof(D) <= alignof(std::max_align_t), "the callable needs more alignment");
        static_assert(std::is_nothrow_move_constructible_v<D>, "messages move without failing");
        ::new (static_cast<void *>(storage_)) D(std::forward<F>(f));
        ops_ = &OpsOf<D>;
    }

    TMessage(TMessage &&other) noexcept { take(other); }
    TMessage &operator=(TMessage &&other) noexcept
    {
        if (this != &other) {
            clear();
            take(other);
        }
        return *this;
    }
    TMessage(const TMessage &) = delete;
    TMessage &operator=(const TMessage &) = delete;
    ~TMessage() { clear(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    void operator()() { ops_->invoke(storage_); }

    void clear() noexcept
    {
        if (ops_) {
            ops_->destroy(storage_);
            ops_ = nullptr;
        }
    }

private:
    struct Ops
    {
        void (*invoke)(void *);
        // Move-constructs into to and destroys from.
        void (*relocate)(void *from, void *to) noexcept;
        void (*destroy)(void *) noexcept;
    };

    template <class D>
    static constexpr Ops OpsOf = {
        [](void *p) { (*static_cast<D *>(p))(); },
        [](void *from, void *to) noexcept {
            D *source = static_cast<D *>(from);
            ::new (to) D(std::move(*source));
            source->~D();
        },
        [](void *p) noexcept { static_cast<D *>(p)->~D(); },
    };

    void take(TMessage &other) noexcept
    {
        if (other.ops_) {
            other.ops_->relocate(other.storage_, storage_);
            ops_ = other.ops_;
            other.ops_ = nullptr;
        }
    }

    const Ops *ops_ = nullptr;
    alignas(std::max_align_t) std::byte storage_[Capacity];
};
