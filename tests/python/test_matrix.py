"""The Matrix class: sizes, bounds-checked indexing, the zero-copy buffer export and the copy from
a 2-D buffer of 4-byte floats."""
import numpy as np
import pytest

from bexasdk2 import Matrix


def test_a_new_matrix_has_its_sizes_and_zeros():
    m = Matrix(2, 3)
    assert (m.rows(), m.cols()) == (2, 3)
    assert [m[i, j] for i in range(2) for j in range(3)] == [0.0] * 6


def test_a_stored_value_reads_back_exactly_by_tuple_or_list():
    m = Matrix(2, 3)
    m[1, 2] = 0.1
    assert m[1, 2] == 0.1
    m[[0, 1]] = 7
    assert m[(0, 1)] == 7.0


@pytest.mark.parametrize("index", [(2, 0), (0, 3), (-1, 0), (0, -1)])
def test_an_index_outside_raises_index_error_and_changes_nothing(index):
    m = Matrix(2, 3)
    with pytest.raises(IndexError):
        m[index]
    with pytest.raises(IndexError):
        m[index] = 1.0
    assert np.array(m, copy=False).sum() == 0.0


@pytest.mark.parametrize("call", [
    lambda m: Matrix(2.0, 3),
    lambda m: Matrix("2", 3),
    lambda m: m[0],
    lambda m: m[0, 1, 2],
    lambda m: m["ab"],
    lambda m: m.__setitem__((0, 0), "x"),
])
def test_wrong_argument_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call(Matrix(2, 3))


def test_the_export_is_a_writable_view_of_the_values():
    m = Matrix(2, 3)
    m[0, 1] = 5.5
    view = np.array(m, copy=False)
    assert view.shape == (2, 3) and view.itemsize == 8 and view.strides == (24, 8)
    assert view.dtype == np.float64 and view[0, 1] == 5.5
    view[1, 2] = 4.25
    assert m[1, 2] == 4.25
    memory = memoryview(m)
    assert memory.format == "d" and not memory.readonly


def test_a_float32_buffer_is_copied_also_when_not_contiguous():
    source = np.arange(6, dtype=np.float32).reshape(2, 3) / np.float32(4)
    m = Matrix(source)
    assert (m.rows(), m.cols()) == (2, 3)
    assert [m[i, j] for i in range(2) for j in range(3)] == [float(v) for v in source.ravel()]
    t = Matrix(source.T)
    assert (t.rows(), t.cols()) == (3, 2)
    assert [t[i, j] for i in range(3) for j in range(2)] == [float(v) for v in source.T.ravel()]
    source[0, 0] = 99  # the matrix keeps no reference to its source
    assert m[0, 0] == 0.0


@pytest.mark.parametrize("source", [
    np.zeros((2, 3), dtype=np.float64),
    np.zeros(3, dtype=np.float32),
    np.zeros((2, 2, 2), dtype=np.float32),
])
def test_other_buffer_formats_are_refused(source):
    with pytest.raises(RuntimeError, match="^Incompatible buffer format!$"):
        Matrix(source)


def test_an_empty_matrix_has_no_element():
    m = Matrix(0, 4)
    assert (m.rows(), m.cols()) == (0, 4)
    with pytest.raises(IndexError):
        m[0, 0]
    assert np.array(m, copy=False).shape == (0, 4)


@pytest.mark.parametrize("rows, cols", [(-1, 3), (3, -1), (-2, -3), (2 ** 62, 4),
                                        (2 ** 40, 2 ** 30)])
def test_negative_or_oversized_sizes_raise_memory_error(rows, cols):
    with pytest.raises(MemoryError):
        Matrix(rows, cols)
