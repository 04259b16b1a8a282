// The main window is built here.
namespace tamvero {
}
