// The error category of libcurl's transfer results: each result code by its symbolic name.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>

// Categories are static objects, never deleted through the base class, whose destructor Boost
// keeps protected and non-virtual for that reason.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Named "cURL". Messages are the result codes' names as the libcurl 7.46 header spelled them,
// so a log or an error text reads the same whichever libcurl is loaded.
class CurlBoostCategoryImpl final : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};
#pragma GCC diagnostic pop

// The one instance; error codes compare categories by address.
const boost::system::error_category& CurlBoostCategory();

// Whether a transfer's result says that the response passed the limit its client set.
bool IsResponseTooLarge(const boost::system::error_code& result);
