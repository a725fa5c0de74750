// The driver loaded ahead of the first device: a screen device context
// starts it, the first device runs on it, and once the device is gone the
// driver (its threads) is gone as well, as without the early start.
#include <dirent.h>
#include <unistd.h>
#include <vn_dxgi_native.h>

#include "D3D11TestSupport.h"

namespace d3dtest {
namespace {

int ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// The count once it has held still for a few polls (at most two seconds).
int SettledThreadCount() {
  int last = ThreadCount(), steady = 0;
  for (int i = 0; i < 400 && steady < 3; ++i) {
    usleep(5000);
    const int now = ThreadCount();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return last;
}

TEST(D3D11DriverStartTest, AScreenDcLoadsTheDriverThatTheFirstDeviceTakes) {
  if (VnDxgiDriverStartState() != 0) GTEST_SKIP() << "an earlier test of this process asked for a screen DC";
  const int before = SettledThreadCount();
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(VnDxgiDriverStartState(), 1);
  // The driver's threads come up without any Direct3D call.
  EXPECT_GT(SettledThreadCount(), before);
  {
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                device.out(), nullptr, context.out()),
              S_OK);
    EXPECT_EQ(VnDxgiDriverStartState(), 2);
    // The device draws: a cleared target reads back as the clear colour.
    D3D11_TEXTURE2D_DESC d{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET, 0, 0};
    Com<ID3D11Texture2D> target;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, target.out()), S_OK);
    Com<ID3D11RenderTargetView> view;
    ASSERT_EQ(device->CreateRenderTargetView(target.get(), nullptr, view.out()), S_OK);
    const float red[4] = {1, 0, 0, 1};
    context->ClearRenderTargetView(view.get(), red);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, staging.out()), S_OK);
    context->CopyResource(staging.get(), target.get());
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    const uint8_t* p = static_cast<const uint8_t*>(m.pData);
    EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{255, 0, 0, 255}));
    context->Unmap(staging.get(), 0);
  }
  // Nothing of the early start outlives the device.
  EXPECT_EQ(SettledThreadCount(), before);
}

}  // namespace
}  // namespace d3dtest
