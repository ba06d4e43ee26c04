#include "formats/barcodes/data_matrix.hpp"

#include <dmtx.h>

#include "formats/barcodes/dmtx_handles.hpp"

namespace telvo::formats {

namespace {

// The libdmtx size index of an ECC 200 symbol of `rows` × `columns`, or -1.
int size_index(std::uint32_t rows, std::uint32_t columns) {
  for (int i = DmtxSymbol10x10; i <= DmtxSymbol16x48; ++i) {
    if (dmtxGetSymbolAttribute(DmtxSymAttribSymbolRows, i) == static_cast<int>(rows) &&
        dmtxGetSymbolAttribute(DmtxSymAttribSymbolCols, i) == static_cast<int>(columns)) {
      return i;
    }
  }
  return -1;
}

}  // namespace

Result<ModuleMatrix, std::string> encode_data_matrix(std::string_view data, std::uint32_t rows,
                                                     std::uint32_t columns) {
  const int size = size_index(rows, columns);
  if (size < 0) return unexpected(std::string("no Data Matrix symbol has that size"));
  DmtxOwner<DmtxEncode> encoder(dmtxEncodeCreate());
  if (!encoder) return unexpected(std::string("no memory for the Data Matrix encoder"));
  if (dmtxEncodeSetProp(encoder.get(), DmtxPropSizeRequest, size) != DmtxPass ||
      dmtxEncodeSetProp(encoder.get(), DmtxPropModuleSize, 1) != DmtxPass ||
      dmtxEncodeSetProp(encoder.get(), DmtxPropMarginSize, 0) != DmtxPass) {
    return unexpected(std::string("the Data Matrix encoder refused its settings"));
  }
  std::string copy(data);  // libdmtx takes a mutable buffer
  if (dmtxEncodeDataMatrix(encoder.get(), static_cast<int>(copy.size()),
                           reinterpret_cast<unsigned char*>(copy.data())) != DmtxPass) {
    return unexpected(std::string("the data does not fit the Data Matrix symbol"));
  }
  DmtxImage* image = encoder->image;
  if (image == nullptr || dmtxImageGetProp(image, DmtxPropWidth) != static_cast<int>(columns) ||
      dmtxImageGetProp(image, DmtxPropHeight) != static_cast<int>(rows)) {
    return unexpected(std::string("the Data Matrix encoder made another size"));
  }
  ModuleMatrix matrix{columns, rows, std::vector<bool>(static_cast<std::size_t>(rows) * columns)};
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      int value = 0;
      // libdmtx's image row 0 is the symbol's bottom row.
      dmtxImageGetPixelValue(image, static_cast<int>(c), static_cast<int>(rows - 1 - r), 0, &value);
      matrix.dark[static_cast<std::size_t>(r) * columns + c] = value < 128;
    }
  }
  return matrix;
}

std::optional<std::string> decode_data_matrix_modules(const ModuleMatrix& matrix) {
  const int size = size_index(matrix.rows, matrix.columns);
  if (size < 0 || matrix.dark.size() != static_cast<std::size_t>(matrix.rows) * matrix.columns) return std::nullopt;
  if (dmtxGetSymbolAttribute(DmtxSymAttribHorizDataRegions, size) != 1 ||
      dmtxGetSymbolAttribute(DmtxSymAttribVertDataRegions, size) != 1) {
    return std::nullopt;
  }
  DmtxMessage* message = dmtxMessageCreate(size, DmtxFormatMatrix);
  if (message == nullptr) return std::nullopt;
  // The mapping matrix is the data region inside the finder and timing border, top row first.
  const std::uint32_t map_rows = matrix.rows - 2;
  const std::uint32_t map_columns = matrix.columns - 2;
  if (message->arraySize != static_cast<std::size_t>(map_rows) * map_columns) {
    dmtxMessageDestroy(&message);
    return std::nullopt;
  }
  for (std::uint32_t r = 0; r < map_rows; ++r) {
    for (std::uint32_t c = 0; c < map_columns; ++c) {
      message->array[static_cast<std::size_t>(r) * map_columns + c] = static_cast<unsigned char>(
          (matrix.at(r + 1, c + 1) ? DmtxModuleOnRGB : 0) | DmtxModuleAssigned);
    }
  }
  // On failure libdmtx frees the message itself and answers null.
  DmtxOwner<DmtxMessage> decoded(dmtxDecodePopulatedArray(size, message, DmtxUndefined));
  if (!decoded || decoded->outputIdx < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(decoded->output), static_cast<std::size_t>(decoded->outputIdx));
}

}  // namespace telvo::formats
