// The contract of every record the codec carries: a name that never reaches the wire, and callbacks
// that write and read its fields in ascending tag order, each giving the first failing result.
#pragma once

namespace report_sdk {

class TagInputStream;
class TagOutputStream;

class TagStruct {
 public:
  virtual ~TagStruct() = default;
  virtual const char* name() const = 0;
  virtual int WriteFields(TagOutputStream& out) const = 0;
  virtual int ReadFields(TagInputStream& in) = 0;
};

}  // namespace report_sdk
