// Translation unit that keeps the component non-empty.
